// A whole application run in-process: real files in a temporary folder, the run-time library on the script
// console, which keeps the screen as it stood at every wait for a key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "data/files.h"
#include "platform/screen/runtime.h"
#include "platform/screen/script_console.h"
#include "shell/app.h"
#include "support/temp_dir.h"

namespace homeinv::test {

struct ItemRow {
    std::string room;
    std::string item;
    std::int64_t value = 0;
    std::string ser_no;
};

class AppHarness {
  public:
    // A run on the files of `folder`; by default a fresh temporary folder of its own.
    explicit AppHarness(std::optional<std::filesystem::path> folder = std::nullopt)
        : dir(folder ? *folder : tmp.path()), db(data::DatabaseOptions{.dir = dir}), app(rt, db) {}

    // Opens both files (creating them when missing), as the start-up does.
    void open_files() {
        for (data::FileId f : {data::FileId::ITEM, data::FileId::LOCATION}) {
            if (db.is_open(f)) continue;
            db.OPEN(f);
            if (db.ERROR_CODE() == data::err::kFileNotFound) db.CREATE(f);
            if (db.ERROR_CODE() == data::err::kKeyFileMustBeRebuilt) db.BUILD(f);
        }
    }
    void add_item(const ItemRow& row) {
        open_files();
        db.CLEAR(data::FileId::ITEM);
        db.ITE.ROOM = row.room;
        db.ITE.ITEM = row.item;
        db.ITE.VALUE = row.value;
        db.ITE.SER_NO = row.ser_no;
        db.ADD(data::FileId::ITEM);
    }
    void add_room(const std::string& room) {
        open_files();
        db.CLEAR(data::FileId::LOCATION);
        db.LOC.ROOM = room;
        db.ADD(data::FileId::LOCATION);
    }
    // Runs a procedure to the point where the script runs out (or to its return); true when it returned.
    template <class F>
    bool run(F&& procedure) {
        try {
            procedure();
            return true;
        } catch (const ScriptExhausted&) {
            return false;
        }
    }

    TempDir tmp;
    std::filesystem::path dir;
    ScriptConsole console;  // its wait_frames() are the screen at each wait for a key
    Runtime rt{console};
    data::Database db;
    App app;
};

// Text of a rectangle of a frame, one string per row, trailing blanks removed (UTF-8 for box characters).
std::vector<std::string> rows_text(const Frame& frame, int top, int left, int height, int width);
// The text of one row's columns, trailing blanks removed.
std::string row_text(const Frame& frame, int row, int left, int width);
// The rows (1-based within the list) whose first bar cell has the attribute `bar_attr`; usually one.
std::vector<int> bar_rows(const Frame& frame, int top, int left, int height, std::uint8_t bar_attr);

}  // namespace homeinv::test
