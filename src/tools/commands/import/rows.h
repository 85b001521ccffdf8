// The rows of the CSV file that an import reads, checked and turned into the records they become.
//
// The first line names the columns, in any order and capitalisation ("Serial Number" names
// serial_number); one that names none stops the reading there, for the fields of the rows would mean
// nothing.  Every row is checked as the forms would check it; each fault is reported as
// LABEL:LINE:COLUMN: message, a hundred at most (reading stops after them), and one fault is enough to
// import nothing.
//
// The import reads the file more than once, and keeps none of it in memory: memory stays that of one
// record however long the file.  Each pass reads the file again from its start (standard input is
// copied to an unnamed temporary file as the first pass reads it), and every pass after the first
// must find exactly the rows the first found, or the import stops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "data/record.h"
#include "data/status.h"

namespace homeinv::tools::importing {

// A checked row, as the record it becomes (the one of the file imported into; the other stays blank).
struct Row {
    data::ItemRecord item;
    data::LocationRecord room;
};

// The record bytes of a row, as the file `kind` stores them.
const void* bytes_of(const Row& row, data::FileId kind);
std::size_t size_of(data::FileId kind);
// A record as one CSV line of UTF-8, as export writes it, its controls escaped: for the lists of what
// is added and deleted.
std::string shown(const Row& row, data::FileId kind);

// Takes one row of a pass and its index from 0; a failure ends the pass and is what the pass returns.
using RowVisit = std::function<data::Status(std::uint64_t index, const Row& row)>;

class Rows {
  public:
    // `file` is a path, or "-" for `in` (standard input).  `err` takes the first pass's faults.
    Rows(data::FileId kind, std::string file, std::istream& in, std::ostream& err);
    ~Rows();
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;

    // The input as the messages name it: the path, or "<stdin>".
    const std::string& label() const { return label_; }
    // The rows the first pass found.
    std::uint64_t count() const { return count_; }

    // The first pass: opens the input and checks every row, reporting each fault; hands `take` each
    // row while none is found.  Not ok when the input cannot be opened or read, or has faults
    // ("3 faults in rows.csv"; faulty() then tells).
    data::Status check(const RowVisit& take);
    bool faulty() const { return faulty_; }
    // After a faulty check(): the other file, when the first line names its columns instead (a list of
    // rooms imported as items), so that the import of that file can be suggested.
    std::optional<data::FileId> other_header() const { return other_header_; }

    // A later pass: every row again, from the first.  Not ok when the input cannot be read again, or
    // no longer reads as the first pass read it ("rows.csv changed while it was imported").  With
    // `doing` ("comparing") a progress line names the pass.
    data::Status each(const RowVisit& take, std::string_view doing = {});

  private:
    class Input;
    struct Pass;
    // One reading of the input from its start, the faults reported on `faults`.
    Pass read(std::ostream& faults, const RowVisit& take);

    data::FileId kind_;
    std::string label_;
    std::ostream& err_;
    std::unique_ptr<Input> input_;
    std::uint64_t count_ = 0;
    bool faulty_ = false;
    std::optional<data::FileId> other_header_;
};

}  // namespace homeinv::tools::importing
