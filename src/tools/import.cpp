// homeinv import items|rooms FILE [--dry-run]
//
// Adds the rows of a CSV file (as export writes it) to a folder's files, through ADD, as the forms would.
// All or nothing: the whole file is read and every row checked before anything is opened for writing;
// one bad row, and every bad row is reported as FILE:LINE:COLUMN: message and nothing is written.
// Importing items also adds the rooms they name that the room list does not hold yet (compared as the
// room key compares, without regard to case), in the order first named.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "data/files.h"
#include "data/journal.h"
#include "platform/cp437.h"
#include "tools/commands.h"
#include "tools/common.h"
#include "tools/csv.h"

namespace homeinv::tools {

namespace {

using data::FileId;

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
    RowChecker(const CsvReader& reader, std::string label, std::ostream& err)
        : reader_(reader), label_(std::move(label)), err_(err) {}

    std::size_t errors() const { return errors_; }

    void report(CsvPosition at, const std::string& message) {
        err_ << label_ << ":" << at.line << ":" << at.column << ": " << message << "\n";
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
    const CsvReader& reader_;
    std::string label_;
    std::ostream& err_;
    std::size_t errors_ = 0;
};

bool read_input(const CommandContext& ctx, const std::string& file, std::string* text, std::string* error) {
    if (file == "-") {
        std::istream& in = ctx.in ? *ctx.in : std::cin;
        std::ostringstream buffer;
        buffer << in.rdbuf();
        if (in.bad()) {
            *error = "cannot read standard input";
            return false;
        }
        *text = std::move(buffer).str();
        return true;
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = "cannot read " + file + ": " + std::strerror(EISDIR);
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = "cannot open " + file + ": " + std::strerror(errno);
        return false;
    }
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = "cannot read " + file;
        return false;
    }
    return true;
}

struct Parsed {
    std::vector<data::ItemRecord> items;
    std::vector<data::LocationRecord> rooms;
};

// Reads and checks every row; returns the number of faults reported.
std::size_t parse_rows(std::string_view text, FileId kind, const std::string& label, std::ostream& err,
                       Parsed* parsed) {
    CsvReader reader(text);
    RowChecker check(reader, label, err);
    CsvRecord record;
    const std::vector<std::string_view> header =
        kind == FileId::ITEM ? std::vector<std::string_view>{"room", "item", "value", "serial_number"}
                             : std::vector<std::string_view>{"room"};
    const std::string_view columns = kind == FileId::ITEM ? "room,item,value,serial_number" : "room";

    if (!reader.next(record)) {
        check.report(CsvPosition{1, 1},
                     "the file is empty; the first line must be the header " + std::string(columns));
        return check.errors();
    }
    if (record.error) {
        check.report_syntax(*record.error);
    } else {
        check.check_header(record, header);
    }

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
            data::ItemRecord r;
            r.ROOM = room;
            r.ITEM = item;
            r.VALUE = value;
            r.SER_NO = serial;
            parsed->items.push_back(r);
        } else {
            std::string room;
            if (!check.text(record.fields[0], "room", data::LocationRecord{}.ROOM.size(), &room)) continue;
            if (room.empty()) {
                check.report(check.start_of(record), "blank room: a room needs a name");
                continue;
            }
            data::LocationRecord r;
            r.ROOM = room;
            parsed->rooms.push_back(r);
        }
    }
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
            ctx.err << "homeinv import: unexpected argument '" << a << "'\n" << kUsage << "\n";
            return 2;
        }
    }
    if (!kind || !file || file->empty()) {
        ctx.err << kUsage << "\n";
        return 2;
    }
    auto fail = [&](const std::string& message) {
        ctx.err << "homeinv import: " << message << "\n";
        return 1;
    };

    std::string text;
    std::string error;
    if (!read_input(ctx, *file, &text, &error)) return fail(error);

    const std::string label = *file == "-" ? "<stdin>" : *file;
    Parsed parsed;
    std::size_t faults = parse_rows(text, *kind, label, ctx.err, &parsed);
    if (faults > 0) {
        return fail(count_of(faults, "fault", "faults") + " in " + label + "; nothing was imported");
    }
    text.clear();
    text.shrink_to_fit();

    std::size_t added_items = 0;
    std::size_t added_rooms = 0;
    data::FileSystem& base_fs = ctx.fs ? *ctx.fs : data::FileSystem::real();
    if (!undo_unfinished_import(ctx, "homeinv import", !dry_run)) return 1;
    // Every change the import makes goes through the journal: one transaction over the four files.
    data::JournalFileSystem journal(base_fs, ctx.dir,
                                    {ctx.dir / data_file_name(FileId::ITEM), ctx.dir / key_file_name(FileId::ITEM),
                                     ctx.dir / data_file_name(FileId::LOCATION),
                                     ctx.dir / key_file_name(FileId::LOCATION)});
    try {
        data::DatabaseOptions options;
        options.dir = ctx.dir;
        options.fs = &journal;
        options.read_only = dry_run;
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
            if (data::IoStatus st = journal.begin(); !st.ok())
                return fail(std::string(data::kJournalName) + ": cannot be written: " + std::strerror(st.error) +
                            "; nothing was imported");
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
            std::vector<data::LocationRecord> new_rooms = std::move(parsed.rooms);
            if (*kind == FileId::ITEM) {
                std::unordered_set<std::string> named;
                for (const data::ItemRecord& item : parsed.items) {
                    if (item.ROOM.blank()) continue;
                    if (!named.insert(fold_case(item.ROOM.view())).second) continue;
                    if (location_open) {
                        db.LOC.ROOM = item.ROOM;
                        db.GET(data::LocationRecord::ROOM_KEY);
                        if (db.ERROR_CODE() == 0) continue;
                        if (db.ERROR_CODE() != data::err::kRecordNotFound)
                            throw data::FatalError(db.ERROR_CODE(), db.ERROR_TEXT(),
                                                   data_file_name(FileId::LOCATION));
                    }
                    data::LocationRecord room;
                    room.ROOM = item.ROOM;
                    new_rooms.push_back(room);
                }
            }

            if (dry_run) {
                if (*kind == FileId::ITEM) {
                    for (const auto& room : new_rooms) {
                        ctx.out << "would add room " << cp437_to_utf8(room.ROOM.trimmed()) << "\n";
                    }
                    ctx.out << "would import " << count_of(parsed.items.size(), "item", "items") << ", add "
                            << (rooms_known ? "" : "at most ") << count_of(new_rooms.size(), "room", "rooms")
                            << "; nothing was written\n";
                } else {
                    ctx.out << "would import " << count_of(new_rooms.size(), "room", "rooms")
                            << "; nothing was written\n";
                }
                return 0;
            }

            for (const auto& room : new_rooms) {
                db.LOC = room;
                db.ADD(FileId::LOCATION);
                if (db.ERROR_CODE() != 0)
                    throw data::FatalError(db.ERROR_CODE(), db.ERROR_TEXT(), data_file_name(FileId::LOCATION));
                ++added_rooms;
            }
            for (std::size_t i = 0; i < parsed.items.size(); ++i) {
                db.ITE = parsed.items[i];
                db.ADD(FileId::ITEM);
                if (db.ERROR_CODE() != 0)
                    throw data::FatalError(db.ERROR_CODE(), db.ERROR_TEXT(), data_file_name(FileId::ITEM));
                ++added_items;
            }
            if (data::IoStatus st = journal.commit(); !st.ok())
                failure = "the import could not be made durable: " + std::string(std::strerror(st.error));
        } catch (const data::FatalError& e) {
            failure = describe_fatal(e);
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
