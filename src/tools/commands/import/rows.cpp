#include "tools/commands/import/rows.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <streambuf>
#include <utility>
#include <vector>

#include "platform/console/cp437.h"
#include "tools/cli/common.h"
#include "tools/cli/output.h"
#include "tools/cli/progress.h"
#include "tools/formats/csv.h"

namespace homeinv::tools::importing {

using data::FileId;
using data::Status;

namespace {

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

// A header row as read for one file's columns: the column of each field, and what is wrong with it.
struct HeaderCheck {
    std::vector<Column> columns;        // of each field, when the row is sound
    std::vector<std::string> problems;  // every unknown, repeated and missing column; empty: sound
    bool known = false;                 // some field names a column
    std::optional<std::size_t> at;      // the first field at fault
};

// The header row names each column of `names` once, in any order.
HeaderCheck check_header(const CsvRecord& record, std::span<const ColumnName> names) {
    HeaderCheck h;
    std::vector<bool> seen(names.size(), false);
    for (const CsvField& field : record.fields) {
        const std::string name = header_name(field.text);
        auto it =
            std::find_if(names.begin(), names.end(), [&](const ColumnName& c) { return c.name == name; });
        if (it != names.end()) h.known = true;
        if (it == names.end()) {
            h.problems.push_back("unknown column \"" + shown_raw(field.text) + "\"");
        } else if (seen[static_cast<std::size_t>(it - names.begin())]) {
            h.problems.push_back("column " + std::string(it->name) + " named twice");
        } else {
            seen[static_cast<std::size_t>(it - names.begin())] = true;
            h.columns.push_back(it->column);
            continue;
        }
        if (!h.at) h.at = field.begin;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!seen[i]) h.problems.push_back("no column " + std::string(names[i].name));
    }
    if (!h.problems.empty()) h.columns.clear();
    return h;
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
        HeaderCheck h = check_header(record, names);
        *known = h.known;
        if (h.problems.empty()) return std::move(h.columns);
        std::string message;
        for (const std::string& p : h.problems) message += (message.empty() ? "" : ", ") + p;
        message += "; the first line names the columns " + column_list(names) + ", in any order";
        report(reader_.position(h.at.value_or(record.fields.front().begin)), message);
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
    data::Status finish() {
        while (error_.empty() && fill()) {
        }
        return error_.empty() ? data::Status() : data::Status::error(error_);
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

}  // namespace

// The input, readable once for each pass: a file is opened again; standard input is copied to an
// unnamed temporary file as it is read the first time.
class Rows::Input {
  public:
    Input(std::string file, std::istream& in) : file_(std::move(file)), in_stdin_(in) {}

    data::Status open() {
        if (file_ != "-") return reopen();
        char name[] = "/tmp/homeinv-import-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0)
            return data::Status::error(
                "cannot keep standard input in a temporary file: " + data::os_error_text(errno), errno);
        ::close(fd);
        spool_.open(name, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
        ::unlink(name);  // gone with the stream
        if (!spool_) return data::Status::error("cannot keep standard input in a temporary file");
        copying_.emplace(in_stdin_, spool_);
        first_.emplace(&*copying_);
        stream_ = &*first_;
        return {};
    }
    // Why a pass could not read the input (`label` names it).
    std::string read_error(const std::string& label) const {
        return copying_ && !copying_->error().empty() ? copying_->error() : "cannot read " + label;
    }
    // Back to the start, for the next pass.
    data::Status reopen() {
        if (file_ == "-") {
            if (copying_) {
                if (data::Status st = copying_->finish(); !st.ok()) return st;
                first_.reset();
                copying_.reset();
            }
            spool_.clear();
            spool_.seekg(0);
            stream_ = &spool_;
            return {};
        }
        struct stat st {};
        if (::stat(file_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return data::Status::os(EISDIR, "cannot read", file_);
        in_.close();
        in_.clear();
        in_.open(file_, std::ios::binary);
        if (!in_) return data::Status::os(errno, "cannot open", file_);
        stream_ = &in_;
        return {};
    }
    std::istream& stream() { return *stream_; }

  private:
    std::string file_;
    std::istream& in_stdin_;
    std::ifstream in_;
    std::fstream spool_;
    std::optional<SpoolingBuf> copying_;  // standard input, until the first pass has read it
    std::optional<std::istream> first_;
    std::istream* stream_ = nullptr;
};

struct Rows::Pass {
    std::size_t faults = 0;    // reported
    bool more_faults = false;  // found past the last one reported
    bool read_failed = false;
    std::uint64_t rows = 0;              // handed to take
    Status stopped;                      // take's failure, which ended the pass
    std::optional<FileId> other_header;  // the first line names the columns of that file instead
};

namespace {

std::span<const ColumnName> columns_of(FileId kind) {
    return kind == FileId::ITEM ? std::span<const ColumnName>(kItemColumns)
                                : std::span<const ColumnName>(kRoomColumns);
}

// The first line, which names the columns: the column of each field into *layout (left empty when the
// line is at fault, and reported; *other is then the other file when the line names its columns).
// False when nothing can be read after it: the file is empty, or the line names no column at all.
bool read_header(CsvStreamReader& reader, RowChecker& check, FileId kind, std::vector<Column>* layout,
                 std::optional<FileId>* other) {
    const std::span<const ColumnName> names = columns_of(kind);
    CsvRecord record;
    if (!reader.next(record)) {
        if (!reader.failed())
            check.report(CsvPosition{1, 1}, "the file is empty; the first line must name the columns " +
                                                RowChecker::column_list(names));
        return false;
    }
    bool known = false;
    if (record.error) {
        check.report_syntax(*record.error);
    } else {
        *layout = check.header(record, names, &known);
        const FileId other_kind = kind == FileId::ITEM ? FileId::LOCATION : FileId::ITEM;
        if (layout->empty() && check_header(record, columns_of(other_kind)).problems.empty())
            *other = other_kind;
    }
    return known;
}

// A line of items as the record it becomes; false when a field is at fault (reported).
bool item_row(RowChecker& check, const CsvRecord& record, const std::vector<Column>& layout, Row* row) {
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
                ok = check.text(field, "serial_number", data::ItemRecord{}.SER_NO.size(), &serial) && ok;
                break;
        }
    }
    if (!ok) return false;
    if (room.empty() && item.empty()) {
        check.report(check.start_of(record),
                     "room and item are both blank: such an item could never be seen");
        return false;
    }
    row->item.ROOM = room;
    row->item.ITEM = item;
    row->item.VALUE = value;
    row->item.SER_NO = serial;
    return true;
}

// A line of rooms as the record it becomes; false when it is at fault (reported).
bool room_row(RowChecker& check, const CsvRecord& record, Row* row) {
    std::string room;
    if (!check.text(record.fields[0], "room", data::LocationRecord{}.ROOM.size(), &room)) return false;
    if (room.empty()) {
        check.report(check.start_of(record), "blank room: a room needs a name");
        return false;
    }
    row->room.ROOM = room;
    return true;
}

}  // namespace

Rows::Rows(FileId kind, std::string file, std::istream& in, std::ostream& err)
    : kind_(kind),
      label_(file == "-" ? "<stdin>" : file),
      err_(err),
      input_(std::make_unique<Input>(file, in)) {}

Rows::~Rows() = default;

// Every row read and checked, each sound one handed to `take` while no fault is found.  Reading stops at
// a first line that names no column, and after the most faults reported.
Rows::Pass Rows::read(std::ostream& faults, const RowVisit& take) {
    Pass pass;
    CsvStreamReader reader(input_->stream());
    RowChecker check(reader, label_, faults);
    std::vector<Column> layout;
    if (read_header(reader, check, kind_, &layout, &pass.other_header)) {
        const std::string columns = RowChecker::column_list(columns_of(kind_));
        CsvRecord record;
        Row row;
        while (!check.more_faults() && reader.next(record)) {
            if (record.error) {
                check.report_syntax(*record.error);
                continue;
            }
            if (record.empty_line) continue;  // nothing on the line: no record, and nothing lost
            if (layout.empty()) continue;     // without a header the fields mean nothing
            if (!check.field_count(record, layout.size(), columns)) continue;
            const bool sound =
                kind_ == FileId::ITEM ? item_row(check, record, layout, &row) : room_row(check, record, &row);
            if (!sound || check.errors() > 0) continue;
            pass.stopped = take(pass.rows++, row);
            if (!pass.stopped.ok()) break;
        }
    }
    pass.faults = check.errors();
    pass.more_faults = check.more_faults();
    pass.read_failed = reader.failed();
    return pass;
}

Status Rows::check(const RowVisit& take) {
    if (Status st = input_->open(); !st.ok()) return st;
    Progress progress(err_, "checking " + label_, "rows", 0);
    const Pass pass = read(err_, [&](std::uint64_t index, const Row& row) {
        progress.update(index + 1);
        return take(index, row);
    });
    if (pass.read_failed) return Status::error(input_->read_error(label_));
    if (!pass.stopped.ok()) return pass.stopped;
    if (pass.faults > 0) {
        faulty_ = true;
        other_header_ = pass.other_header;
        return Status::error(count_of(pass.faults, "fault", "faults") + " in " + label_ +
                             (pass.more_faults ? ", and more faults" : ""));
    }
    count_ = pass.rows;
    return {};
}

Status Rows::each(const RowVisit& take, std::string_view doing) {
    if (Status st = input_->reopen(); !st.ok()) return st;
    std::optional<Progress> progress;
    if (!doing.empty()) progress.emplace(err_, std::string(doing) + " " + label_, "rows", count_);
    std::ostringstream reported;  // by the first pass
    const Pass pass = read(reported, [&](std::uint64_t index, const Row& row) {
        if (index >= count_) return Status();  // a row the first pass did not find: said below
        if (progress) progress->update(index + 1);
        return take(index, row);
    });
    if (pass.read_failed) return Status::error(input_->read_error(label_));
    if (!pass.stopped.ok()) return pass.stopped;
    if (pass.faults > 0 || pass.rows != count_)
        return Status::error(label_ + " changed while it was imported");
    return {};
}

const void* bytes_of(const Row& row, FileId kind) {
    return kind == FileId::ITEM ? static_cast<const void*>(&row.item) : static_cast<const void*>(&row.room);
}

std::size_t size_of(FileId kind) {
    return kind == FileId::ITEM ? sizeof(data::ItemRecord) : sizeof(data::LocationRecord);
}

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

}  // namespace homeinv::tools::importing
