// homeinv import items|rooms FILE [--all | --sync [--allow-empty]] [--dry-run]
//
// Adds the rows of a CSV file (as export writes it, or as a spreadsheet saves it) to a folder's files, as
// the forms would.  All or nothing: every row is checked before anything is opened for writing; one bad
// row, and every bad row (up to a hundred) is reported as FILE:LINE:COLUMN: message and nothing is
// written.  The changes are then one transaction through the undo journal, so a crash leaves all of them
// or none.
//
// The first line names the columns, in any order and capitalisation; one that names none stops the
// reading there.  A row equal to a record already there (every field, byte for byte as stored) is
// skipped, one record for one row: importing what export wrote changes nothing, and two identical lamps
// in the file beside one in the inventory add one.  --all adds every row; --sync also deletes the records
// no row matched, so the file becomes the inventory, but for the rooms that items still name; it backs
// the files up first when it deletes, and refuses to delete every record unless --allow-empty.
// Importing items adds the rooms they name that the room list does not hold yet (compared as the room key
// compares, without regard to case), in the order first named; an item whose room differs from a listed
// room only in letter case, and is not listed as it is spelled, is stored with the list's spelling, so
// that the printed inventory keeps one group per room.  A row still matches a record stored with its own
// spelling.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "data/declarations.h"
#include "data/files.h"
#include "data/journal.h"
#include "data/keyed_file.h"
#include "platform/console/cp437.h"
#include "tools/cli/args.h"
#include "tools/commands/backup.h"
#include "tools/commands/commands.h"
#include "tools/cli/common.h"
#include "tools/formats/csv.h"
#include "tools/cli/output.h"
#include "tools/cli/progress.h"
#include "tools/formats/record_set.h"
#include "tools/cli/transaction.h"

namespace homeinv::tools {

namespace {

using data::FileId;

// From this many rows on, an import at least a quarter as large as the file adds its records
// first and builds the key once.
constexpr std::uint64_t kBulkRows = 1000;

// BUILD's sort runs for an import: about 14 MiB of pairs, so the whole import stays within 32 MiB.
constexpr std::size_t kBuildRunEntries = 160'000;

constexpr std::string_view kHelp =
    "usage: homeinv import items|rooms FILE [--all | --sync [--allow-empty]] [--dry-run]\n"
    "\n"
    "Adds the rows of a CSV file (FILE - : standard input), all or nothing: every row is checked\n"
    "first, and with one bad row nothing is written.  The first line names the columns, in any order\n"
    "and capitalisation: room,item,value,serial_number for items, room for rooms.  A row equal to a\n"
    "record already there is skipped, so importing what export wrote changes nothing.  A value may be\n"
    "written with thousands separators (\"1,200\"); an empty value is 0.  Items add the rooms they name\n"
    "that the room list lacks; a room that differs from a listed one only in letter case is stored as\n"
    "the list spells it, unless the list holds its own spelling too.\n"
    "\n"
    "  --all          add every row, also those already there\n"
    "  --sync         make the items (or the rooms) exactly the file: add the rows that are missing and\n"
    "                 delete the records the file no longer has (an edited row is a delete and an add);\n"
    "                 a room that items name is kept; before deleting, the files are backed up into\n"
    "                 backups beside them\n"
    "  --allow-empty  let --sync delete every record, when the file matches none (else refused)\n"
    "  --dry-run      list each addition and deletion, and write nothing\n"
    "  -h, --help     this text\n";

enum class Column { Room, Item, Value, Serial };

struct ColumnName {
    std::string_view name;
    Column column;
};
constexpr ColumnName kItemColumns[] = {{"room", Column::Room},
                                       {"item", Column::Item},
                                       {"value", Column::Value},
                                       {"serial_number", Column::Serial}};
constexpr ColumnName kRoomColumns[] = {{"room", Column::Room}};

std::string trim_trailing_blanks(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A header cell as compared: blanks around it dropped, in lower case, inner blanks and dashes as '_'
// ("Serial Number" names serial_number).
std::string header_name(std::string_view cell) {
    std::string name(trim_blanks(cell));
    for (char& c : name) {
        if (c == ' ' || c == '-') c = '_';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

// Text of the file as a message shows it: a byte 0x80 to 0x9F that is no part of a UTF-8 character is a
// control to some terminals, and is escaped as visible() escapes bytes; the rest is left to visible().
std::string shown_raw(std::string_view text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 0;
        if (decode_utf8(text.substr(i), &length) && length > 0) {
            shown += text.substr(i, length);
            i += length;
        } else {
            shown += visible(text.substr(i++, 1), false);
        }
    }
    return shown;
}

std::string code_point_name(char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

// Checks the rows of one file and turns them into records, reporting every fault it finds.
class RowChecker {
  public:
    // Faults reported at most: a file with more is no inventory, or not yet one.
    static constexpr std::size_t kMaxFaults = 100;

    RowChecker(const CsvStreamReader& reader, std::string label, std::ostream& err)
        : reader_(reader), label_(std::move(label)), err_(err) {}

    std::size_t errors() const { return errors_; }
    // A fault was found past the last one reported: reading stops.
    bool more_faults() const { return more_faults_; }

    void report(CsvPosition at, const std::string& message) {
        if (errors_ == kMaxFaults) {
            more_faults_ = true;
            return;
        }
        err_ << visible(label_) << ":" << at.line << ":" << at.column << ": " << visible(message) << "\n";
        ++errors_;
    }

    void report_syntax(const CsvError& e) { report(e.position, e.message); }

    // The header row names each column once, in any order; anything else is one error, naming every
    // unknown, repeated and missing column.  Returns the column of each field; *known tells whether
    // any field names a column.
    std::vector<Column> header(const CsvRecord& record, std::span<const ColumnName> names, bool* known) {
        std::vector<Column> columns;
        std::vector<bool> seen(names.size(), false);
        std::vector<std::string> problems;
        std::optional<std::size_t> at;
        for (const CsvField& field : record.fields) {
            const std::string name = header_name(field.text);
            auto it =
                std::find_if(names.begin(), names.end(), [&](const ColumnName& c) { return c.name == name; });
            if (it != names.end()) *known = true;
            if (it == names.end()) {
                problems.push_back("unknown column \"" + shown_raw(field.text) + "\"");
            } else if (seen[static_cast<std::size_t>(it - names.begin())]) {
                problems.push_back("column " + std::string(it->name) + " named twice");
            } else {
                seen[static_cast<std::size_t>(it - names.begin())] = true;
                columns.push_back(it->column);
                continue;
            }
            if (!at) at = field.begin;
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!seen[i]) problems.push_back("no column " + std::string(names[i].name));
        }
        if (problems.empty()) return columns;
        std::string message;
        for (const std::string& p : problems) message += (message.empty() ? "" : ", ") + p;
        message += "; the first line names the columns " + column_list(names) + ", in any order";
        report(reader_.position(at.value_or(record.fields.front().begin)), message);
        return {};
    }

    static std::string column_list(std::span<const ColumnName> names) {
        std::string list;
        for (const ColumnName& c : names) list += (list.empty() ? "" : ",") + std::string(c.name);
        return list;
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

    // A whole number that DECIMAL(7,0) holds: an optional sign and digits, which may be grouped in
    // threes by commas ("1,200"); blanks around it are dropped, and an empty cell is 0.
    bool value(const CsvField& field, std::int64_t* value) {
        const std::string_view t = trim_blanks(field.text);
        if (t.empty()) {
            *value = 0;
            return true;
        }
        std::size_t i = 0;
        bool negative = false;
        if (t[i] == '-' || t[i] == '+') negative = t[i++] == '-';
        std::int64_t v = 0;
        std::size_t digits = 0;  // in the whole number
        std::size_t group = 0;   // digits since the last comma
        bool grouped = false;    // a comma was seen
        bool ok = i < t.size();
        bool decimals = false;
        for (; ok && i < t.size(); ++i) {
            const char c = t[i];
            if (c >= '0' && c <= '9') {
                ++digits;
                ++group;
                if (v <= data::Dec7::kMax) v = v * 10 + (c - '0');
            } else if (c == ',' && group > 0 && (grouped ? group == 3 : group <= 3)) {
                grouped = true;
                group = 0;
            } else if (c == '.' && digits > 0 && i + 1 < t.size() &&
                       std::all_of(t.begin() + static_cast<std::ptrdiff_t>(i) + 1, t.end(),
                                   [](char d) { return d >= '0' && d <= '9'; })) {
                decimals = true;
                ok = false;
            } else {
                ok = false;
            }
        }
        if (ok && grouped && group != 3) ok = false;
        const std::string shown = t.size() <= 20 ? " \"" + shown_raw(t) + "\"" : "";
        if (decimals) {
            report(reader_.position(field.begin),
                   "value" + shown + " has decimals: values are whole currency units");
            return false;
        }
        if (!ok || v > data::Dec7::kMax) {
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
    bool more_faults_ = false;
};

// Standard input as the first pass reads it, copied into the spool on the way: a first pass that stops
// at its first faults has not waited for the whole of an input that may never end.  A failure to read
// or to copy makes the reading stream bad, and is kept.
class SpoolingBuf : public std::streambuf {
  public:
    SpoolingBuf(std::istream& in, std::ostream& spool) : in_(in), spool_(spool), buf_(1 << 16) {}

    // Takes in (and copies) what the reading left of the input.
    bool finish(std::string* error) {
        while (error_.empty() && fill()) {
        }
        *error = error_;
        return error_.empty();
    }
    const std::string& error() const { return error_; }

  protected:
    int_type underflow() override {
        if (gptr() == egptr() && !fill()) {
            if (!error_.empty()) throw std::ios_base::failure(error_);  // the stream turns bad
            return traits_type::eof();
        }
        return traits_type::to_int_type(*gptr());
    }

  private:
    bool fill() {
        in_.read(buf_.data(), static_cast<std::streamsize>(buf_.size()));
        const auto n = static_cast<std::size_t>(in_.gcount());
        if (in_.bad()) {
            error_ = "cannot read standard input";
            return false;
        }
        if (n == 0) return false;
        if (!spool_.write(buf_.data(), static_cast<std::streamsize>(n))) {
            error_ = "cannot keep standard input in a temporary file";
            return false;
        }
        setg(buf_.data(), buf_.data(), buf_.data() + n);
        return true;
    }

    std::istream& in_;
    std::ostream& spool_;
    std::vector<char> buf_;
    std::string error_;
};

// The input, readable once for each pass: a file is opened again; standard input is copied to an
// unnamed temporary file as it is read the first time.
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
        if (!spool_) {
            *error = "cannot keep standard input in a temporary file";
            return false;
        }
        copying_.emplace(ctx.in ? *ctx.in : std::cin, spool_);
        first_.emplace(&*copying_);
        stream_ = &*first_;
        return true;
    }
    // Why a pass could not read the input (`label` names it).
    std::string read_error(const std::string& label) const {
        return copying_ && !copying_->error().empty() ? copying_->error() : "cannot read " + label;
    }
    // Back to the start, for the next pass.
    bool reopen(std::string* error) {
        if (file_ == "-") {
            if (copying_) {
                if (!copying_->finish(error)) return false;
                first_.reset();
                copying_.reset();
            }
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
    std::optional<SpoolingBuf> copying_;  // standard input, until the first pass has read it
    std::optional<std::istream> first_;
    std::istream* stream_ = nullptr;
    std::uint64_t size_ = 0;
};

// Stops a later pass of the import; the transaction is undone.
struct ImportFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A checked row, as the record it becomes.
struct Row {
    data::ItemRecord item;
    data::LocationRecord room;
};

// Every record whose first key equals that of the record in the buffer, in key order; the buffer holds
// each in turn for `visit`.
void for_each_with_key(data::Database& db, FileId kind, const std::function<void()>& visit) {
    const data::KeyId key =
        kind == FileId::ITEM ? data::ItemRecord::ITEM_KEY : data::LocationRecord::ROOM_KEY;
    const std::vector<std::uint8_t> value = db.file(kind).key_value(0);
    db.SET(key, key);
    while (!db.EOF_(kind)) {
        db.NEXT(kind);
        // Past the last entry: no record at or after the key.
        if (db.ERROR_CODE() == data::err::kRecordNotAvailable && db.EOF_(kind)) break;
        if (db.ERROR_CODE() != 0) throw ImportFailure(unreadable_record(db, kind));
        if (db.file(kind).key_value(0) != value) break;
        visit();
    }
}

// The records of the data file (none when it is not open), the slots of blank keys included.
std::uint64_t records_in(data::Database& db, FileId kind) {
    if (!db.file(kind).data().is_open()) return 0;
    const data::DataHeader& h = db.file(kind).data().header();
    return h.slots_in_use() - std::min(h.deleted(), h.slots_in_use());
}

// The copy a --sync makes of the files, into a new folder in backups beside them, before it may delete
// anything (the open files' locks keep every other program out meanwhile).  Removed again unless kept:
// when the import deleted nothing, or was undone, the files still hold all it holds.  While a journal
// is left beside the files, their change unfinished, it stays.
class SyncBackup {
  public:
    SyncBackup() = default;
    SyncBackup(const SyncBackup&) = delete;
    SyncBackup& operator=(const SyncBackup&) = delete;
    ~SyncBackup() {
        if (!folder_ || kept_) return;
        std::error_code ec;
        if (std::filesystem::exists(root_.parent_path() / data::kJournalName, ec) || ec) return;
        std::filesystem::remove_all(*folder_, ec);
        if (made_root_) std::filesystem::remove(root_, ec);  // only while nothing else is in it
    }

    bool make(data::FileSystem& fs, const std::filesystem::path& dir, std::string* error) {
        root_ = dir / "backups";
        std::error_code ec;
        made_root_ = !std::filesystem::exists(root_, ec) && !ec;
        folder_ = copy_into_backup(fs, dir, root_, error);
        if (!folder_ && made_root_) std::filesystem::remove(root_, ec);
        return folder_.has_value();
    }
    // Kept, and named on `out`.
    void keep(std::ostream& out) {
        if (!folder_ || kept_) return;
        kept_ = true;
        out << "backed up the current files to " << visible(folder_->string()) << "\n";
    }

  private:
    std::filesystem::path root_;
    bool made_root_ = false;
    std::optional<std::filesystem::path> folder_;
    bool kept_ = false;
};

// Reads and checks every row, handing each sound one to `take`; returns the number of faults reported.
// Nothing of the file is kept: memory stays that of one record.  Reading stops at a first line that
// names no column (the fields of the rows would mean nothing), and after the most faults reported;
// *more_faults tells whether a fault went unreported.
std::size_t read_rows(std::istream& in, FileId kind, const std::string& label, std::ostream& err,
                      const std::function<void(const Row&)>& take, bool* read_failed,
                      bool* more_faults = nullptr) {
    CsvStreamReader reader(in);
    RowChecker check(reader, label, err);
    CsvRecord record;
    const std::span<const ColumnName> names = kind == FileId::ITEM
                                                  ? std::span<const ColumnName>(kItemColumns)
                                                  : std::span<const ColumnName>(kRoomColumns);
    const std::string columns = RowChecker::column_list(names);

    if (!reader.next(record)) {
        *read_failed = reader.failed();
        if (!*read_failed)
            check.report(CsvPosition{1, 1},
                         "the file is empty; the first line must name the columns " + columns);
        return check.errors();
    }
    std::vector<Column> layout;
    bool known = false;
    if (record.error) {
        check.report_syntax(*record.error);
    } else {
        layout = check.header(record, names, &known);
    }
    if (!known) {
        *read_failed = reader.failed();
        return check.errors();
    }

    Row row;
    while (!check.more_faults() && reader.next(record)) {
        if (record.error) {
            check.report_syntax(*record.error);
            continue;
        }
        if (record.empty_line) continue;  // nothing on the line: no record, and nothing lost
        if (layout.empty()) continue;     // without a header the fields mean nothing
        if (!check.field_count(record, layout.size(), columns)) continue;
        if (kind == FileId::ITEM) {
            std::string room, item, serial;
            std::int64_t value = 0;
            bool ok = true;
            for (std::size_t i = 0; i < layout.size(); ++i) {
                const CsvField& field = record.fields[i];
                switch (layout[i]) {
                    case Column::Room:
                        ok = check.text(field, "room", data::ItemRecord{}.ROOM.size(), &room) && ok;
                        break;
                    case Column::Item:
                        ok = check.text(field, "item", data::ItemRecord{}.ITEM.size(), &item) && ok;
                        break;
                    case Column::Value:
                        ok = check.value(field, &value) && ok;
                        break;
                    case Column::Serial:
                        ok = check.text(field, "serial_number", data::ItemRecord{}.SER_NO.size(), &serial) &&
                             ok;
                        break;
                }
            }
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
    if (more_faults) *more_faults = check.more_faults();
    return check.errors();
}

// The record bytes of a row.
const void* bytes_of(const Row& row, FileId kind) {
    return kind == FileId::ITEM ? static_cast<const void*>(&row.item) : static_cast<const void*>(&row.room);
}
std::size_t size_of(FileId kind) {
    return kind == FileId::ITEM ? sizeof(data::ItemRecord) : sizeof(data::LocationRecord);
}

// A record as one CSV line of UTF-8, as export writes it, for the lists of what is added and deleted.
std::string shown(const Row& row, FileId kind) {
    std::string line;
    if (kind == FileId::ITEM) {
        append_csv_record(line,
                          {cp437_to_utf8(row.item.ROOM.trimmed()), cp437_to_utf8(row.item.ITEM.trimmed()),
                           std::to_string(row.item.VALUE.get()), cp437_to_utf8(row.item.SER_NO.trimmed())});
    } else {
        append_csv_record(line, {cp437_to_utf8(row.room.ROOM.trimmed())});
    }
    line.resize(line.size() - 2);  // the CRLF
    return visible(line);
}

// Every record a reading in key order shows (active, key not blank), by slot: the data file is read
// in large blocks, and also when its key file is missing (then opened alone, read-only, for this).
void for_each_record(data::Database& db, FileId kind,
                     const std::function<void(std::uint32_t, const std::uint8_t*)>& visit) {
    data::KeyedFile& file = db.file(kind);
    const bool opened_here = !file.data().is_open();
    if (opened_here) {
        if (!std::filesystem::exists(file.data().path())) return;
        const int code = file.data().open(true);
        if (code != 0 && code != data::err::kFileOpenedReadOnly)
            throw data::FatalError(code, data::error_text(code), data_file_name(kind));
    }
    const data::KeyDecl& key = file.decl().keys[0];
    file.data().scan_slots([&](std::uint32_t n, const data::SlotPrefix& p, const std::uint8_t* record) {
        if ((p.status & data::REC_DELETED) != 0 || data::key_is_blank(key, record)) return;
        visit(n, record);
    });
    if (opened_here) file.data().close();
}

// A room that items name, kept by a --sync of the rooms: as stored, and how many items name it.
struct KeptRoom {
    std::string room;
    std::size_t items = 0;
};

// Takes out of `deletes` (room record numbers, ascending) the rooms that items name, compared as the
// room key compares (without regard to case); returns them in the order of their names.
std::vector<KeptRoom> keep_named_rooms(data::Database& db, std::vector<std::uint32_t>* deletes) {
    std::unordered_map<std::string, std::size_t> naming;  // by the room folded: the items naming it
    std::vector<std::pair<std::uint32_t, data::LocationRecord>> doomed;
    for_each_record(db, FileId::LOCATION, [&](std::uint32_t recno, const std::uint8_t* bytes) {
        if (!std::binary_search(deletes->begin(), deletes->end(), recno)) return;
        data::LocationRecord room;
        std::memcpy(static_cast<void*>(&room), bytes, sizeof room);
        doomed.emplace_back(recno, room);
        naming.emplace(fold_case(room.ROOM.view()), 0);
    });
    for_each_record(db, FileId::ITEM, [&](std::uint32_t, const std::uint8_t* bytes) {
        data::ItemRecord item;
        std::memcpy(static_cast<void*>(&item), bytes, sizeof item);
        auto it = naming.find(fold_case(item.ROOM.view()));
        if (it != naming.end()) ++it->second;
    });
    std::vector<KeptRoom> kept;
    std::vector<std::uint32_t> kept_recnos;
    std::stable_sort(doomed.begin(), doomed.end(), [](const auto& a, const auto& b) {
        return fold_case(a.second.ROOM.view()) < fold_case(b.second.ROOM.view());
    });
    for (const auto& [recno, room] : doomed) {
        const std::size_t n = naming.at(fold_case(room.ROOM.view()));
        if (n == 0) continue;
        kept.push_back({std::string(room.ROOM.trimmed()), n});
        kept_recnos.push_back(recno);
    }
    std::sort(kept_recnos.begin(), kept_recnos.end());
    std::erase_if(*deletes, [&](std::uint32_t recno) {
        return std::binary_search(kept_recnos.begin(), kept_recnos.end(), recno);
    });
    return kept;
}

struct Options {
    FileId kind = FileId::ITEM;
    std::string file;
    bool dry_run = false;
    bool all = false;          // every row is added
    bool sync = false;         // the records no row matched are deleted
    bool allow_empty = false;  // --sync may delete every record
};

}  // namespace

int run_import(const CommandContext& ctx, const std::vector<std::string>& args) {
    Options o;
    std::optional<FileId> kind;
    std::optional<std::string> file;
    ArgReader a(args);
    while (a.next()) {
        if (a.is_help()) return show_help(ctx, kHelp);
        if (a.flag("--dry-run")) {
            o.dry_run = true;
        } else if (a.flag("--all")) {
            o.all = true;
        } else if (a.flag("--sync")) {
            o.sync = true;
        } else if (a.flag("--allow-empty")) {
            o.allow_empty = true;
        } else if (!a.is_option() && !kind && (a.word() == "items" || a.word() == "rooms")) {
            kind = a.word() == "items" ? FileId::ITEM : FileId::LOCATION;
        } else if (!a.is_option() && kind && !file && !a.word().empty()) {
            file = a.word();
        } else {
            return usage_error(ctx, "import", "unexpected argument '" + a.word() + "'", kHelp);
        }
    }
    if (!kind) return usage_error(ctx, "import", "items or rooms?", kHelp);
    if (!file) return usage_error(ctx, "import", "which file? (- for standard input)", kHelp);
    if (o.all && o.sync) return usage_error(ctx, "import", "--all and --sync exclude each other", kHelp);
    if (o.allow_empty && !o.sync) return usage_error(ctx, "import", "--allow-empty goes with --sync", kHelp);
    o.kind = *kind;
    o.file = *file;
    const bool items = o.kind == FileId::ITEM;
    const std::string noun = items ? "item" : "room";
    const std::string nouns = items ? "items" : "rooms";
    auto fail = [&](const std::string& message) {
        ctx.err << "homeinv import: " << visible(message) << "\n";
        return 1;
    };

    std::string error;
    Input input;
    if (!input.open(ctx, o.file, &error)) return fail(error);
    const std::string label = o.file == "-" ? "<stdin>" : o.file;

    // First pass: every row checked, nothing written; the rooms the items name gathered in the order
    // first named.
    std::uint64_t rows = 0;
    std::vector<data::LocationRecord> named_rooms;
    std::size_t faults = 0;
    bool more_faults = false;
    {
        std::unordered_map<std::string, bool> named;
        Progress progress(ctx.err, "checking " + label, "rows", 0);
        bool read_failed = false;
        faults = read_rows(
            input.stream(), o.kind, label, ctx.err,
            [&](const Row& row) {
                progress.update(++rows);
                if (!items || row.item.ROOM.blank()) return;
                if (named.emplace(fold_case(row.item.ROOM.view()), true).second) {
                    data::LocationRecord room;
                    room.ROOM = row.item.ROOM;
                    named_rooms.push_back(room);
                }
            },
            &read_failed, &more_faults);
        if (read_failed) return fail(input.read_error(label));
    }
    if (faults > 0) {
        return fail(count_of(faults, "fault", "faults") + " in " + label +
                    (more_faults ? ", and more faults" : "") + "; nothing was imported");
    }

    std::uint64_t added = 0;
    std::size_t added_rooms = 0;
    std::size_t deleted = 0;
    std::uint64_t adds = rows;  // the rows that are not there yet
    std::vector<std::uint32_t> deletes;
    std::map<std::pair<std::string, std::string>, std::size_t> respelled;  // (as written, as listed): rows
    std::vector<KeptRoom> kept_rooms;
    bool rooms_known = true;
    std::vector<data::LocationRecord> new_rooms;
    data::FileSystem& base_fs = ctx.fs ? *ctx.fs : data::FileSystem::real();
    SyncBackup backup;
    if (!undo_unfinished_import(ctx, "homeinv import", !o.dry_run)) return 1;
    // Every change the import makes goes through the journal: one transaction over the four files.
    data::JournalFileSystem journal(
        base_fs, ctx.dir,
        {ctx.dir / data_file_name(FileId::ITEM), ctx.dir / key_file_name(FileId::ITEM),
         ctx.dir / data_file_name(FileId::LOCATION), ctx.dir / key_file_name(FileId::LOCATION)});
    try {
        data::DatabaseOptions options;
        options.dir = ctx.dir;
        options.fs = &journal;
        options.read_only = o.dry_run;
        options.build_run_entries = kBuildRunEntries;
        data::Database db(options);

        // Open every file first, so that a folder in use (or a damaged file) stops the import before
        // anything is created or rebuilt.
        std::vector<FileId> files = {FileId::LOCATION};
        if (items) files.insert(files.begin(), FileId::ITEM);
        int codes[2] = {0, 0};
        for (FileId f : files) {
            db.OPEN(f);
            int code = db.ERROR_CODE();
            codes[static_cast<int>(f)] = code;
            bool usable = code == 0 || code == data::err::kFileNotFound ||
                          code == data::err::kKeyFileMustBeRebuilt ||
                          (o.dry_run && code == data::err::kFileOpenedReadOnly);
            if (!usable) return fail(describe_error(f, code, db.ERROR_TEXT()) + "; nothing was imported");
            if (std::string fault = key_count_fault(db, f); !fault.empty())
                return fail(fault + "; nothing was imported");
        }
        if (o.sync && !o.dry_run && records_in(db, o.kind) > 0 && !backup.make(base_fs, ctx.dir, &error))
            return fail("the current files could not be backed up: " + error + "; nothing was imported");
        if (!o.dry_run) {
            if (data::IoStatus st = journal.begin("import"); !st.ok()) {
                if (st.error == EWOULDBLOCK || st.error == EEXIST)
                    return fail("another import is running in this folder; nothing was imported");
                return fail(std::string(data::kJournalName) +
                            ": cannot be written: " + std::strerror(st.error) + "; nothing was imported");
            }
        }
        std::string failure;
        try {
            // Missing files are created and missing key files rebuilt, as the program does at start.
            for (FileId f : files) {
                int code = codes[static_cast<int>(f)];
                if (code == data::err::kFileNotFound) {
                    if (o.dry_run) {
                        ctx.out << "would create " << data_file_name(f) << "\n";
                        continue;
                    }
                    db.CREATE(f);
                    if (db.ERROR_CODE() != 0)
                        throw data::FatalError(db.ERROR_CODE(), db.ERROR_TEXT(), data_file_name(f));
                    ctx.out << "created " << data_file_name(f) << "\n";
                } else if (code == data::err::kKeyFileMustBeRebuilt) {
                    if (o.dry_run) {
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

            // The rooms the items name: a listed one gives its spelling (the first in key order), the
            // others are added as first named (and give theirs).
            std::unordered_map<std::string, data::Str<25>> spelling;  // by the room folded
            std::unordered_set<std::string> listed;  // every listed spelling of these rooms, as stored
            for (const data::LocationRecord& room : named_rooms) {
                const std::string folded = fold_case(room.ROOM.view());
                if (location_open) {
                    db.LOC = room;
                    for_each_with_key(db, FileId::LOCATION, [&] {
                        spelling.emplace(folded, db.LOC.ROOM);
                        listed.emplace(db.LOC.ROOM.view());
                    });
                    if (spelling.count(folded) != 0) continue;
                }
                spelling.emplace(folded, room.ROOM);
                new_rooms.push_back(room);
            }
            named_rooms.clear();
            // The row as it is stored: its room as the list spells it, unless the list holds the row's
            // spelling too.
            auto respell = [&](Row& row, bool count) {
                if (!items || row.item.ROOM.blank()) return;
                auto it = spelling.find(fold_case(row.item.ROOM.view()));
                if (it == spelling.end() || it->second == row.item.ROOM ||
                    listed.count(std::string(row.item.ROOM.view())) != 0)
                    return;
                if (count)
                    ++respelled[{std::string(row.item.ROOM.trimmed()), std::string(it->second.trimmed())}];
                row.item.ROOM = it->second;
            };

            // Second pass, unless every row is added: each row takes a record equal to it, as written or
            // as it would be stored; the rows that find none are added, and with --sync the records no
            // row took are deleted.
            // Into a file without records every row is new: nothing to compare.
            const std::uint64_t records_now = records_in(db, o.kind);
            std::vector<bool> add_row;
            const bool compared = !o.all && records_now > 0;
            if (compared) {
                std::unordered_set<std::string> needed;  // the rooms of the rows to add, folded
                RecordSet existing;
                // The records a row may equal: with --sync, or for an import as large as a good part of
                // the file, every record (one scan); otherwise only those that share a row's key, found
                // through the key, so that a few rows cost a few look-ups however large the file.
                const bool keyed = db.is_open(o.kind);
                const std::uint64_t entries = keyed ? db.file(o.kind).key(0).header().entries() : 0;
                if (o.sync || !keyed || rows * 4 >= entries) {
                    existing.reserve(records_now);
                    for_each_record(db, o.kind, [&](std::uint32_t recno, const std::uint8_t* record) {
                        existing.add(record, size_of(o.kind), recno);
                    });
                } else {
                    if (!input.reopen(&error)) throw ImportFailure(error);
                    std::unordered_set<std::uint32_t> taken;
                    auto gather = [&](const Row& row) {
                        if (items) {
                            db.ITE = row.item;
                        } else {
                            db.LOC = row.room;
                        }
                        for_each_with_key(db, o.kind, [&] {
                            const auto recno = static_cast<std::uint32_t>(db.POINTER(o.kind));
                            if (!taken.insert(recno).second) return;
                            Row found;
                            found.item = db.ITE;
                            found.room = db.LOC;
                            existing.add(bytes_of(found, o.kind), size_of(o.kind), recno);
                        });
                    };
                    std::ostringstream ignored_first;
                    bool failed_first = false;
                    read_rows(
                        input.stream(), o.kind, label, ignored_first,
                        [&](const Row& row) {
                            gather(row);
                            Row stored = row;
                            respell(stored, false);
                            if (std::memcmp(&stored, &row, sizeof row) != 0) gather(stored);
                        },
                        &failed_first);
                    if (failed_first) throw ImportFailure("cannot read " + label);
                }
                existing.seal();
                if (!input.reopen(&error)) throw ImportFailure(error);
                add_row.assign(rows, false);
                adds = 0;
                std::ostringstream ignored;
                bool read_failed = false;
                std::uint64_t seen = 0;
                Progress progress(ctx.err, "comparing " + label, "rows", rows);
                const std::size_t changed = read_rows(
                    input.stream(), o.kind, label, ignored,
                    [&](const Row& row) {
                        const std::uint64_t i = seen++;
                        if (i >= rows) return;
                        bool found = existing.claim(bytes_of(row, o.kind), size_of(o.kind));
                        if (!found) {
                            Row stored = row;
                            respell(stored, false);
                            found = std::memcmp(&stored, &row, sizeof row) != 0 &&
                                    existing.claim(bytes_of(stored, o.kind), size_of(o.kind));
                        }
                        if (!found) {
                            add_row[i] = true;
                            ++adds;
                            if (items) needed.insert(fold_case(row.item.ROOM.view()));
                        }
                        progress.update(seen);
                    },
                    &read_failed);
                if (read_failed) throw ImportFailure("cannot read " + label);
                if (changed > 0 || seen != rows)
                    throw ImportFailure(label + " changed while it was imported");
                if (o.sync) {
                    deletes = existing.unclaimed();
                    if (!items && !deletes.empty()) kept_rooms = keep_named_rooms(db, &deletes);
                    // A file that matches no record at all is the wrong file more often than the end
                    // of the inventory.
                    if (!o.allow_empty && !deletes.empty() && deletes.size() == existing.size())
                        throw ImportFailure("--sync would delete every " + noun + " (" +
                                            count_of(deletes.size(), noun, nouns) + "): no row of " + label +
                                            " matches one; give --allow-empty if that is meant");
                }
                // Only the rows that are added need their rooms in the list.
                std::erase_if(new_rooms, [&](const data::LocationRecord& room) {
                    return needed.count(fold_case(room.ROOM.view())) == 0;
                });
            }

            if (o.dry_run) {
                for (const auto& room : new_rooms) {
                    ctx.out << "would add room " << visible(cp437_to_utf8(room.ROOM.trimmed())) << "\n";
                }
            } else {
                for (const auto& room : new_rooms) {
                    db.LOC = room;
                    db.ADD(FileId::LOCATION);
                    if (db.ERROR_CODE() != 0)
                        throw data::FatalError(db.ERROR_CODE(), db.ERROR_TEXT(),
                                               data_file_name(FileId::LOCATION));
                    ++added_rooms;
                }
            }

            // The deletions come before the additions, which then reuse the slots they free.
            Row record;
            if (o.dry_run && !deletes.empty()) {
                ctx.out << "would back up the current files to " << visible((ctx.dir / "backups").string())
                        << "\n";
                auto list = [&](std::uint32_t recno) {
                    if (!std::binary_search(deletes.begin(), deletes.end(), recno)) return;
                    ctx.out << "would delete " << noun << " " << shown(record, o.kind) << "\n";
                };
                if (db.is_open(o.kind)) {
                    // In key order, as export shows them.
                    const data::KeyId key =
                        items ? data::ItemRecord::ITEM_KEY : data::LocationRecord::ROOM_KEY;
                    db.set_read_ahead(o.kind, true);
                    db.SET(key);
                    while (!db.EOF_(o.kind)) {
                        db.NEXT(o.kind);
                        if (db.ERROR_CODE() != 0) throw ImportFailure(unreadable_record(db, o.kind));
                        record.item = db.ITE;
                        record.room = db.LOC;
                        list(static_cast<std::uint32_t>(db.POINTER(o.kind)));
                    }
                } else {
                    for_each_record(db, o.kind, [&](std::uint32_t recno, const std::uint8_t* bytes) {
                        std::memcpy(
                            items ? static_cast<void*>(&record.item) : static_cast<void*>(&record.room),
                            bytes, size_of(o.kind));
                        list(recno);
                    });
                }
            } else if (!o.dry_run) {
                Progress progress(ctx.err, "deleting", nouns, deletes.size());
                for (std::uint32_t recno : deletes) {
                    db.GET(o.kind, recno);
                    if (db.ERROR_CODE() == 0) db.DELETE(o.kind);
                    if (db.ERROR_CODE() != 0)
                        throw data::FatalError(db.ERROR_CODE(), db.ERROR_TEXT(), data_file_name(o.kind));
                    progress.update(++deleted);
                }
            }

            // Last pass: the rows to add, each added (or, for --dry-run, listed).
            if (!input.reopen(&error)) throw ImportFailure(error);
            std::ostringstream ignored;
            bool read_failed = false;
            std::uint64_t seen = 0;
            // Many rows against few records: the records go in alone and the key is built once at the
            // end, which costs less than inserting entry by entry (and the key file comes out packed).
            const std::uint64_t existing = o.dry_run ? 0 : db.file(o.kind).key(0).header().entries();
            const bool bulk = !o.dry_run && adds >= kBulkRows && adds * 4 >= existing;
            // Entry by entry, the nodes above the leaves stay in memory, as the item list keeps them.
            if (!bulk && !o.dry_run) db.CACHE({o.kind, 0}, 0.25);
            Progress progress(ctx.err, "importing " + label, "rows", adds);
            const std::size_t changed = read_rows(
                input.stream(), o.kind, label, ignored,
                [&](const Row& row) {
                    const std::uint64_t i = seen++;
                    if (compared && (i >= add_row.size() || !add_row[i])) return;
                    Row stored = row;
                    respell(stored, true);
                    ++added;
                    if (o.dry_run) {
                        ctx.out << "would add " << noun << " " << shown(stored, o.kind) << "\n";
                        return;
                    }
                    if (items) {
                        db.ITE = stored.item;
                    } else {
                        db.LOC = stored.room;
                    }
                    if (bulk) {
                        db.add_without_keys(o.kind);
                    } else {
                        db.ADD(o.kind);
                    }
                    if (db.ERROR_CODE() != 0)
                        throw data::FatalError(db.ERROR_CODE(), db.ERROR_TEXT(), data_file_name(o.kind));
                    progress.update(added);
                },
                &read_failed);
            if (read_failed) throw ImportFailure("cannot read " + label);
            if (changed > 0 || seen != rows) throw ImportFailure(label + " changed while it was imported");
            if (bulk) {
                db.BUILD(o.kind);
                if (db.ERROR_CODE() != 0)
                    throw data::FatalError(db.ERROR_CODE(), db.ERROR_TEXT(), key_file_name(o.kind));
            }
            if (!o.dry_run) {
                if (data::IoStatus st = journal.commit(); !st.ok())
                    failure = "the import could not be made durable: " + std::string(std::strerror(st.error));
            }
        } catch (const data::FatalError& e) {
            failure = describe_fatal(e);
        } catch (const ImportFailure& e) {
            failure = e.what();
        }
        if (!failure.empty()) {
            if (o.dry_run) return fail(failure);
            const std::string said = roll_back(journal, failure, "nothing was imported");
            // Not undone yet: the copy of the files as they were stays with them.
            if (std::filesystem::exists(ctx.dir / data::kJournalName)) backup.keep(ctx.out);
            return fail(said);
        }
    } catch (const data::FatalError& e) {
        return fail(describe_fatal(e) + "; nothing was imported");
    }

    if (deleted > 0) backup.keep(ctx.out);
    for (const KeptRoom& room : kept_rooms) {
        ctx.out << (o.dry_run ? "would keep" : "kept") << " room " << visible(cp437_to_utf8(room.room))
                << ": " << count_of(room.items, "item names", "items name") << " it\n";
    }
    for (const auto& [spellings, n] : respelled) {
        ctx.out << (o.dry_run ? "would store" : "stored") << " room \""
                << visible(cp437_to_utf8(spellings.first)) << "\" as \""
                << visible(cp437_to_utf8(spellings.second)) << "\", as the room list spells it ("
                << count_of(n, "item", "items") << ")\n";
    }
    std::string summary = (o.dry_run ? "would import " : "imported ") + count_of(added, noun, nouns);
    if (items) {
        summary += o.dry_run ? ", add " + std::string(rooms_known ? "" : "at most ") +
                                   count_of(new_rooms.size(), "room", "rooms")
                             : ", added " + count_of(added_rooms, "room", "rooms");
    }
    if (!o.all)
        summary +=
            (o.dry_run ? ", skip " : ", skipped ") + count_of(rows - adds, "row", "rows") + " already there";
    if (o.sync)
        summary += (o.dry_run ? ", delete " : ", deleted ") +
                   count_of(o.dry_run ? deletes.size() : deleted, noun, nouns);
    if (o.dry_run) summary += "; nothing was written";
    ctx.out << summary << "\n";
    return 0;
}

}  // namespace homeinv::tools
