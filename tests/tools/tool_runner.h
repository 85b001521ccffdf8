// Running the companion commands in-process on a real folder, and reading back what they left there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "data/files.h"
#include "support/crash_fs.h"
#include "support/temp_dir.h"
#include "tools/commands/commands.h"

namespace homeinv::tools::test {

struct Run {
    int code = -1;
    std::string out;
    std::string err;
};

using Command = int (*)(const CommandContext&, const std::vector<std::string>&);

// Through `fs` when given, else the real file system.
inline Run run(Command command, const std::filesystem::path& dir, const std::vector<std::string>& args,
               const std::string* stdin_text = nullptr, data::FileSystem* fs = nullptr) {
    std::ostringstream out, err;
    std::istringstream in(stdin_text ? *stdin_text : std::string());
    CommandContext ctx{dir, out, err, &in, fs};
    Run r;
    r.code = command(ctx, args);
    r.out = out.str();
    r.err = err.str();
    return r;
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Every file of a folder and its bytes, to show that a command changed nothing; a subfolder is there
// by its name alone.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        files[entry.path().filename().string()] =
            entry.is_directory() ? "(folder)" : read_bytes(entry.path());
    }
    return files;
}

struct ItemRow {
    const char* room;
    const char* item;
    int value = 0;
    const char* serial = "";
};

// Rooms and items added as the forms add them, whatever their spelling; the files are created when
// missing.
inline void add_records(const std::filesystem::path& dir, const std::vector<const char*>& rooms,
                        const std::vector<ItemRow>& items) {
    data::DatabaseOptions o;
    o.dir = dir;
    data::Database db(o);
    for (data::FileId f : {data::FileId::ITEM, data::FileId::LOCATION}) {
        db.OPEN(f);
        if (db.ERROR_CODE() == data::err::kFileNotFound) db.CREATE(f);
        ASSERT_EQ(db.ERROR_CODE(), 0);
    }
    for (const char* room : rooms) {
        db.LOC.ROOM = room;
        db.ADD(data::FileId::LOCATION);
        ASSERT_EQ(db.ERROR_CODE(), 0);
    }
    for (const ItemRow& i : items) {
        db.ITE.ROOM = i.room;
        db.ITE.ITEM = i.item;
        db.ITE.VALUE = i.value;
        db.ITE.SER_NO = i.serial;
        db.ADD(data::FileId::ITEM);
        ASSERT_EQ(db.ERROR_CODE(), 0);
    }
}

// Copies a folder's own files (not its subfolders).
inline void copy_files(const std::filesystem::path& from, const std::filesystem::path& to) {
    for (const auto& e : std::filesystem::directory_iterator(from)) {
        if (e.is_regular_file())
            std::filesystem::copy_file(e.path(), to / e.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
    }
}

// Copies a folder with everything in it.
inline void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy(
        from, to,
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

// Runs `command` (a CommandContext in, its exit code out) on a copy of `base`, crashing at call 0, 1,
// 2 ... of the file layer until it runs through, and hands `verify` each folder a crash leaves: as the
// process killed there (every write kept), and as the power cut there (every write since the last sync
// lost).  Returns the number of crash points.
template <typename Command, typename Verify>
long crash_at_every_call(const std::filesystem::path& base, Command command, Verify verify,
                         long limit = 3000) {
    for (long crash_at = 0;; ++crash_at) {
        SCOPED_TRACE("crash at call " + std::to_string(crash_at));
        homeinv::test::TempDir dir;
        copy_tree(base, dir.path());
        homeinv::test::CrashFs fs(dir.path(), crash_at);
        {
            std::ostringstream out, err;
            CommandContext ctx{dir.path(), out, err, nullptr, &fs};
            const int code = command(ctx);
            if (!fs.crashed()) {
                EXPECT_EQ(code, 0) << err.str();
                return crash_at;
            }
            EXPECT_EQ(code, 1) << err.str();
        }
        // The folder itself as the killed process left it (a copy would be another inventory's folder),
        // then as the power cut leaves it: power_cut() rebuilds it from what it remembers, whatever
        // `verify` did to it.
        {
            SCOPED_TRACE("process killed");
            verify(dir.path());
        }
        fs.power_cut();
        {
            SCOPED_TRACE("power cut");
            verify(dir.path());
        }
        if (crash_at >= limit) {
            ADD_FAILURE() << "still crashing after " << limit << " calls";
            return crash_at;
        }
    }
}

}  // namespace homeinv::tools::test
