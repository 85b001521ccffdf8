// homeinv import items|rooms FILE [--dry-run]
//
// Adds the rows of a CSV file (as export writes it) to a folder's files, through ADD, as the forms would.
// All or nothing: the whole file is read and every row checked before anything is opened for writing;
// one bad row, and every bad row is reported as FILE:LINE:COLUMN: message and nothing is written.
// Importing items also adds the rooms they name that the room list does not hold yet (compared as the
// room key compares, without regard to case), in the order first named.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "data/files.h"
#include "data/journal.h"
#include "data/keyed_file.h"
#include "platform/cp437.h"
#include "tools/commands.h"
#include "tools/common.h"
#include "tools/csv.h"
#include "tools/output.h"
#include "tools/progress.h"

namespace homeinv::tools {

namespace {

using data::FileId;

// From this many rows on, an import at least a quarter as large as the file adds its records
// first and builds the key once.
constexpr std::uint64_t kBulkRows = 1000;

// BUILD's sort runs for an import: about 14 MiB of pairs, so the whole import stays within 32 MiB.
constexpr std::size_t kBuildRunEntries = 160'000;

constexpr std::string_view kUsage = "usage: homeinv import items|rooms FILE [--dry-run]";

std::string trim_trailing_blanks(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string code_point_name(char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

// Checks the rows of one file and turns them into records, reporting every fault it finds.
class RowChecker {
  public:
    RowChecker(const CsvStreamReader& reader, std::string label, std::ostream& err)
        : reader_(reader), label_(std::move(label)), err_(err) {}

    std::size_t errors() const { return errors_; }

    void report(CsvPosition at, const std::string& message) {
        err_ << visible(label_) << ":" << at.line << ":" << at.column << ": " << visible(message) << "\n";
        ++errors_;
    }

    void report_syntax(const CsvError& e) { report(e.position, e.message); }

    // The header row must name exactly the expected columns, in order.
    void check_header(const CsvRecord& record, const std::vector<std::string_view>& names) {
        std::string expected;
        for (std::size_t i = 0; i < names.size(); ++i) expected += (i ? "," : "") + std::string(names[i]);
        for (std::size_t i = 0; i < names.size() || i < record.fields.size(); ++i) {
            if (i >= names.size() || i >= record.fields.size() ||
                fold_case(record.fields[i].text) != fold_case(names[i])) {
                // A missing name is reported at the start of the line, a wrong or extra one where it is.
                std::size_t at =
                    i < record.fields.size() ? record.fields[i].begin : record.fields.front().begin;
                report(reader_.position(at), "the first line must be the header " + expected);
                return;
            }
        }
    }

    bool field_count(const CsvRecord& record, std::size_t expected, std::string_view columns) {
        if (record.fields.size() == expected) return true;
        CsvPosition at = reader_.position(record.fields.size() > expected ? record.fields[expected].begin
                                                                          : record.fields.front().begin);
        report(at, "expected " + count_of(expected, "field", "fields") + " (" + std::string(columns) +
                       "), found " + std::to_string(record.fields.size()));
        return false;
    }

    // The field's text as stored: code page 437, without trailing blanks, at most `size` bytes.
    bool text(const CsvField& field, std::string_view name, std::size_t size, std::string* stored) {
        std::size_t bad = 0;
        std::optional<std::string> converted = utf8_to_cp437(field.text, &bad);
        if (!converted) {
            std::size_t length = 0;
            std::optional<char32_t> cp = decode_utf8(std::string_view(field.text).substr(bad), &length);
            if (!cp) {
                report(reader_.position_in(field, bad), std::string(name) + ": invalid UTF-8");
            } else {
                std::string shown = *cp >= 0x20 && *cp != 0x7F && !(*cp >= 0x80 && *cp < 0xA0)
                                        ? "\"" + field.text.substr(bad, length) + "\" "
                                        : "";
                report(reader_.position_in(field, bad), std::string(name) + ": character " + shown + "(" +
                                                            code_point_name(*cp) +
                                                            ") has no code-page-437 byte");
            }
            return false;
        }
        *stored = trim_trailing_blanks(std::move(*converted));
        if (stored->size() > size) {
            // Point at the first character that does not fit: each stored byte came from one character.
            std::string_view rest = field.text;
            std::size_t offset = 0;
            for (std::size_t i = 0; i < size; ++i) {
                std::size_t length = 0;
                decode_utf8(rest.substr(offset), &length);
                offset += length;
            }
            report(reader_.position_in(field, offset), std::string(name) +
                                                           " is too long: " + std::to_string(stored->size()) +
                                                           " characters, " + std::to_string(size) + " fit");
            return false;
        }
        return true;
    }

    // A whole number that DECIMAL(7,0) holds: an optional sign and 1 to 7 digits' worth of value.
    bool value(const CsvField& field, std::int64_t* value) {
        std::string_view t = field.text;
        std::size_t i = 0;
        bool negative = false;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
        bool ok = i < t.size();
        std::int64_t v = 0;
        for (; ok && i < t.size(); ++i) {
            if (t[i] < '0' || t[i] > '9') {
                ok = false;
            } else if (v <= data::Dec7::kMax) {
                v = v * 10 + (t[i] - '0');
            }
        }
        if (!ok || v > data::Dec7::kMax) {
            std::string shown = t.size() <= 20 ? " \"" + std::string(t) + "\"" : "";
            report(reader_.position(field.begin), "value" + shown + " is not a whole number from -" +
                                                      std::to_string(data::Dec7::kMax) + " to " +
                                                      std::to_string(data::Dec7::kMax));
            return false;
        }
        *value = negative ? -v : v;
        return true;
    }

    CsvPosition start_of(const CsvRecord& record) const {
        return reader_.position(record.fields.front().begin);
    }

  private:
    const CsvStreamReader& reader_;
    std::string label_;
    std::ostream& err_;
    std::size_t errors_ = 0;
};

// The input, readable twice: a file is opened again; standard input is copied to an unnamed temporary
// file as it is read the first time.
class Input {
  public:
    bool open(const CommandContext& ctx, const std::string& file, std::string* error) {
        file_ = file;
        if (file != "-") return reopen(error);
        char name[] = "/tmp/homeinv-import-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) {
            *error = std::string("cannot keep standard input in a temporary file: ") + std::strerror(errno);
            return false;
        }
        ::close(fd);
        spool_.open(name, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
        ::unlink(name);  // gone with the stream
        std::istream& in = ctx.in ? *ctx.in : std::cin;
        std::vector<char> buf(1 << 16);
        while (in) {
            in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            spool_.write(buf.data(), in.gcount());
        }
        if (in.bad()) {
            *error = "cannot read standard input";
            return false;
        }
        if (!spool_) {
            *error = "cannot keep standard input in a temporary file";
            return false;
        }
        return reopen(error);
    }
    // Back to the start, for the next pass.
    bool reopen(std::string* error) {
        if (file_ == "-") {
            spool_.clear();
            spool_.seekg(0);
            stream_ = &spool_;
            return true;
        }
        struct stat st {};
        if (::stat(file_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            *error = "cannot read " + file_ + ": " + std::strerror(EISDIR);
            return false;
        }
        in_.close();
        in_.clear();
        in_.open(file_, std::ios::binary);
        if (!in_) {
            *error = "cannot open " + file_ + ": " + std::strerror(errno);
            return false;
        }
        size_ = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        stream_ = &in_;
        return true;
    }
    std::istream& stream() { return *stream_; }
    std::uint64_t size() const { return size_; }

  private:
    std::string file_;
    std::ifstream in_;
    std::fstream spool_;
    std::istream* stream_ = nullptr;
    std::uint64_t size_ = 0;
};

// Stops the import's second pass; the transaction is undone.
struct ImportFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A checked row, as the record it becomes.
struct Row {
    data::ItemRecord item;
    data::LocationRecord room;
};

// Reads and checks every row, handing each sound one to `take`; returns the number of faults reported.
// Nothing of the file is kept: memory stays that of one record.
std::size_t read_rows(std::istream& in, FileId kind, const std::string& label, std::ostream& err,
                      const std::function<void(const Row&)>& take, bool* read_failed) {
    CsvStreamReader reader(in);
    RowChecker check(reader, label, err);
    CsvRecord record;
    const std::vector<std::string_view> header =
        kind == FileId::ITEM ? std::vector<std::string_view>{"room", "item", "value", "serial_number"}
                             : std::vector<std::string_view>{"room"};
    const std::string_view columns = kind == FileId::ITEM ? "room,item,value,serial_number" : "room";

    if (!reader.next(record)) {
        *read_failed = reader.failed();
        check.report(CsvPosition{1, 1},
                     "the file is empty; the first line must be the header " + std::string(columns));
        return check.errors();
    }
    if (record.error) {
        check.report_syntax(*record.error);
    } else {
        check.check_header(record, header);
    }

    Row row;
    while (reader.next(record)) {
        if (record.error) {
            check.report_syntax(*record.error);
            continue;
        }
        if (record.empty_line) continue;  // nothing on the line: no record, and nothing lost
        if (!check.field_count(record, header.size(), columns)) continue;
        if (kind == FileId::ITEM) {
            std::string room, item, serial;
            std::int64_t value = 0;
            bool ok = check.text(record.fields[0], "room", data::ItemRecord{}.ROOM.size(), &room);
            ok = check.text(record.fields[1], "item", data::ItemRecord{}.ITEM.size(), &item) && ok;
            ok = check.value(record.fields[2], &value) && ok;
            ok = check.text(record.fields[3], "serial_number", data::ItemRecord{}.SER_NO.size(), &serial) &&
                 ok;
            if (!ok) continue;
            if (room.empty() && item.empty()) {
                check.report(check.start_of(record),
                             "room and item are both blank: such an item could never be seen");
                continue;
            }
            row.item.ROOM = room;
            row.item.ITEM = item;
            row.item.VALUE = value;
            row.item.SER_NO = serial;
        } else {
            std::string room;
            if (!check.text(record.fields[0], "room", data::LocationRecord{}.ROOM.size(), &room)) continue;
            if (room.empty()) {
                check.report(check.start_of(record), "blank room: a room needs a name");
                continue;
            }
            row.room.ROOM = room;
        }
        if (check.errors() == 0) take(row);
    }
    *read_failed = reader.failed();
    return check.errors();
}

}  // namespace

int run_import(const CommandContext& ctx, const std::vector<std::string>& args) {
    std::optional<FileId> kind;
    std::optional<std::string> file;
    bool dry_run = false;
    for (const std::string& a : args) {
        if (a == "--dry-run") {
            dry_run = true;
        } else if (!kind && (a == "items" || a == "rooms")) {
            kind = a == "items" ? FileId::ITEM : FileId::LOCATION;
        } else if (kind && !file && (a == "-" || a.empty() || a[0] != '-')) {
            file = a;
        } else {
            ctx.err << "homeinv import: unexpected argument '" << visible(a) << "'\n" << kUsage << "\n";
            return 2;
        }
    }
    if (!kind || !file || file->empty()) {
        ctx.err << kUsage << "\n";
        return 2;
    }
    auto fail = [&](const std::string& message) {
        ctx.err << "homeinv import: " << visible(message) << "\n";
        return 1;
    };

    std::string error;
    Input input;
    if (!input.open(ctx, *file, &error)) return fail(error);
    const std::string label = *file == "-" ? "<stdin>" : *file;

    // First pass: every row checked, nothing written; the rooms the items name gathered in the order
    // first named.
    std::uint64_t rows = 0;
    std::vector<data::LocationRecord> named_rooms;
    std::size_t faults = 0;
    {
        std::unordered_set<std::string> named;
        Progress progress(ctx.err, "checking " + label, "rows", 0);
        bool read_failed = false;
        faults = read_rows(
            input.stream(), *kind, label, ctx.err,
            [&](const Row& row) {
                progress.update(++rows);
                if (*kind != FileId::ITEM || row.item.ROOM.blank()) return;
                if (named.insert(fold_case(row.item.ROOM.view())).second) {
                    data::LocationRecord room;
                    room.ROOM = row.item.ROOM;
                    named_rooms.push_back(room);
                }
            },
            &read_failed);
        if (read_failed) return fail("cannot read " + label);
    }
    if (faults > 0) {
        return fail(count_of(faults, "fault", "faults") + " in " + label + "; nothing was imported");
    }

    std::size_t added_items = 0;
    std::size_t added_rooms = 0;
    data::FileSystem& base_fs = ctx.fs ? *ctx.fs : data::FileSystem::real();
    if (!undo_unfinished_import(ctx, "homeinv import", !dry_run)) return 1;
    // Every change the import makes goes through the journal: one transaction over the four files.
    data::JournalFileSystem journal(
        base_fs, ctx.dir,
        {ctx.dir / data_file_name(FileId::ITEM), ctx.dir / key_file_name(FileId::ITEM),
         ctx.dir / data_file_name(FileId::LOCATION), ctx.dir / key_file_name(FileId::LOCATION)});
    try {
        data::DatabaseOptions options;
        options.dir = ctx.dir;
        options.fs = &journal;
        options.read_only = dry_run;
        options.build_run_entries = kBuildRunEntries;
        data::Database db(options);

        // Open every file first, so that a folder in use (or a damaged file) stops the import before
        // anything is created or rebuilt.
        std::vector<FileId> files = {FileId::LOCATION};
        if (*kind == FileId::ITEM) files.insert(files.begin(), FileId::ITEM);
        int codes[2] = {0, 0};
        for (FileId f : files) {
            db.OPEN(f);
            int code = db.ERROR_CODE();
            codes[static_cast<int>(f)] = code;
            bool usable = code == 0 || code == data::err::kFileNotFound ||
                          code == data::err::kKeyFileMustBeRebuilt ||
                          (dry_run && code == data::err::kFileOpenedReadOnly);
            if (!usable) return fail(describe_error(f, code, db.ERROR_TEXT()) + "; nothing was imported");
        }
        if (!dry_run) {
            if (data::IoStatus st = journal.begin(); !st.ok()) {
                if (st.error == EWOULDBLOCK || st.error == EEXIST)
                    return fail("another import is running in this folder; nothing was imported");
                return fail(std::string(data::kJournalName) +
                            ": cannot be written: " + std::strerror(st.error) + "; nothing was imported");
            }
        }
        std::string failure;
        try {
            // Missing files are created and missing key files rebuilt, as the program does at start.
            bool rooms_known = true;
            for (FileId f : files) {
                int code = codes[static_cast<int>(f)];
                if (code == data::err::kFileNotFound) {
                    if (dry_run) {
                        ctx.out << "would create " << data_file_name(f) << "\n";
                        continue;
                    }
                    db.CREATE(f);
                    if (db.ERROR_CODE() != 0)
                        throw data::FatalError(db.ERROR_CODE(), db.ERROR_TEXT(), data_file_name(f));
                    ctx.out << "created " << data_file_name(f) << "\n";
                } else if (code == data::err::kKeyFileMustBeRebuilt) {
                    if (dry_run) {
                        ctx.out << "would rebuild " << key_file_name(f) << "\n";
                        if (f == FileId::LOCATION) rooms_known = false;
                        continue;
                    }
                    db.BUILD(f);
                    if (db.ERROR_CODE() != 0)
                        throw data::FatalError(db.ERROR_CODE(), db.ERROR_TEXT(), key_file_name(f));
                    ctx.out << "rebuilt " << key_file_name(f) << "\n";
                }
            }
            const bool location_open = db.is_open(FileId::LOCATION);

            // The rooms the items name that are not in the room list, in the order first named.
            std::vector<data::LocationRecord> new_rooms;
            for (const data::LocationRecord& room : named_rooms) {
                if (location_open) {
                    db.LOC = room;
                    db.GET(data::LocationRecord::ROOM_KEY);
                    if (db.ERROR_CODE() == 0) continue;
                    if (db.ERROR_CODE() != data::err::kRecordNotFound)
                        throw data::FatalError(db.ERROR_CODE(), db.ERROR_TEXT(),
                                               data_file_name(FileId::LOCATION));
                }
                new_rooms.push_back(room);
            }
            named_rooms.clear();

            if (dry_run) {
                if (*kind == FileId::ITEM) {
                    for (const auto& room : new_rooms) {
                        ctx.out << "would add room " << cp437_to_utf8(room.ROOM.trimmed()) << "\n";
                    }
                    ctx.out << "would import " << count_of(rows, "item", "items") << ", add "
                            << (rooms_known ? "" : "at most ") << count_of(new_rooms.size(), "room", "rooms")
                            << "; nothing was written\n";
                } else {
                    ctx.out << "would import " << count_of(rows, "room", "rooms")
                            << "; nothing was written\n";
                }
                return 0;
            }

            for (const auto& room : new_rooms) {
                db.LOC = room;
                db.ADD(FileId::LOCATION);
                if (db.ERROR_CODE() != 0)
                    throw data::FatalError(db.ERROR_CODE(), db.ERROR_TEXT(),
                                           data_file_name(FileId::LOCATION));
                ++added_rooms;
            }
            // Second pass: the rows again, each added.
            if (!input.reopen(&error)) throw ImportFailure(error);
            std::ostringstream ignored;
            bool read_failed = false;
            std::uint64_t seen = 0;
            // Many rows against few records: the records go in alone and the key is built once at the
            // end, which costs less than inserting entry by entry (and the key file comes out packed).
            const std::uint64_t existing = db.file(*kind).key(0).header().entries();
            const bool bulk = rows >= kBulkRows && rows * 4 >= existing;
            // Entry by entry, the nodes above the leaves stay in memory, as the item list keeps them.
            if (!bulk) db.CACHE({*kind, 0}, 0.25);
            Progress progress(ctx.err, "importing " + label, "rows", rows);
            const std::size_t changed = read_rows(
                input.stream(), *kind, label, ignored,
                [&](const Row& row) {
                    ++seen;
                    if (*kind == FileId::ITEM) {
                        db.ITE = row.item;
                    } else {
                        db.LOC = row.room;
                    }
                    if (bulk) {
                        db.ADD_RECORD(*kind);
                    } else {
                        db.ADD(*kind);
                    }
                    if (db.ERROR_CODE() != 0)
                        throw data::FatalError(db.ERROR_CODE(), db.ERROR_TEXT(), data_file_name(*kind));
                    ++(*kind == FileId::ITEM ? added_items : added_rooms);
                    progress.update(seen);
                },
                &read_failed);
            if (read_failed) throw ImportFailure("cannot read " + label);
            if (changed > 0 || seen != rows) throw ImportFailure(label + " changed while it was imported");
            if (bulk) {
                db.BUILD(*kind);
                if (db.ERROR_CODE() != 0)
                    throw data::FatalError(db.ERROR_CODE(), db.ERROR_TEXT(), key_file_name(*kind));
            }
            if (data::IoStatus st = journal.commit(); !st.ok())
                failure = "the import could not be made durable: " + std::string(std::strerror(st.error));
        } catch (const data::FatalError& e) {
            failure = describe_fatal(e);
        } catch (const ImportFailure& e) {
            failure = e.what();
        }
        if (!failure.empty()) {
            // Undone while the files are still held, so no other program sees them half done.
            data::IoStatus st = journal.rollback();
            if (st.ok()) return fail(failure + "; nothing was imported");
            return fail(failure + "; undoing it failed too (" + std::strerror(st.error) + "): " +
                        data::kJournalName + " is kept, and the next homeinv, check or import undoes it");
        }
    } catch (const data::FatalError& e) {
        return fail(describe_fatal(e) + "; nothing was imported");
    }

    if (*kind == FileId::ITEM) {
        ctx.out << "imported " << count_of(added_items, "item", "items") << ", added "
                << count_of(added_rooms, "room", "rooms") << "\n";
    } else {
        ctx.out << "imported " << count_of(added_rooms, "room", "rooms") << "\n";
    }
    return 0;
}

}  // namespace homeinv::tools
