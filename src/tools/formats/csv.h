// A small CSV reader and writer for the export and import commands (RFC 4180).
//
// Reading: fields separated by commas, records ended by CRLF, LF or a lone CR; a field may be enclosed
// in double quotes, and inside one a doubled quote stands for one quote and commas, CR and LF are plain
// text.  The last record may end with or without a line end.  A UTF-8 byte order mark at the start is
// skipped.  Every field remembers where it starts in the source, so that an error anywhere in it can be
// reported by line and column (1-based; columns count characters, not bytes).
//
// Writing: a field is quoted when it holds a comma, a quote, CR or LF, or starts or ends with a blank or
// a tab (so that nothing that trims fields can change it); records end with CRLF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace homeinv::tools {

struct CsvPosition {
    std::size_t line = 0;
    std::size_t column = 0;
    friend bool operator==(const CsvPosition&, const CsvPosition&) = default;
};

struct CsvField {
    std::string text;       // the field's value, quotes removed and doubled quotes undone
    std::size_t begin = 0;  // offset in the source of the field's first byte (its opening quote if quoted)
    bool quoted = false;
};

struct CsvError {
    CsvPosition position;
    std::string message;
};

struct CsvRecord {
    std::vector<CsvField> fields;
    std::size_t line = 0;           // the line the record starts on
    bool empty_line = false;        // the record was a line with nothing on it (one empty, unquoted field)
    std::optional<CsvError> error;  // a broken quote; the fields are then incomplete
};

class CsvReader {
  public:
    // The text must outlive the reader.  A byte order mark is skipped when the text is the start of
    // its input.
    explicit CsvReader(std::string_view text, bool start_of_input = true);

    // Reads the next record into `record`; false when the input is used up.  After a broken quote the
    // record carries the error and reading goes on at the next line (or ends, for a quote never closed).
    bool next(CsvRecord& record);

    // Where a source offset lies.
    CsvPosition position(std::size_t offset) const;
    // Where byte `text_offset` of a field's value came from in the source.
    CsvPosition position_in(const CsvField& field, std::size_t text_offset) const;

  private:
    void skip_rest_of_line();
    bool at_line_end() const;
    void consume_line_end();

    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<std::size_t> line_starts_;  // offset of the first byte of each line
};

// The same reading from a stream, one record in memory at a time: for inputs of any size.  Records,
// fields, errors and positions are exactly those CsvReader gives for the whole text.  A record longer
// than `max_record` bytes (no row of ours comes near; a quote never closed does) is an error at its
// first line, and reading stops there.
class CsvStreamReader {
  public:
    static constexpr std::size_t kMaxRecord = 64 * 1024;
    explicit CsvStreamReader(std::istream& in, std::size_t max_record = kMaxRecord);

    bool next(CsvRecord& record);
    // Positions within the record `next` gave last.
    CsvPosition position(std::size_t offset) const;
    CsvPosition position_in(const CsvField& field, std::size_t text_offset) const;
    // Bytes of the input taken so far, and whether reading it failed.
    std::uint64_t bytes_read() const { return consumed_; }
    bool failed() const { return failed_; }

  private:
    bool take_record();  // the next record's raw text, its line end included, into text_
    int peek();
    int get();

    std::istream& in_;
    std::size_t max_record_;
    std::vector<char> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t consumed_ = 0;
    bool failed_ = false;
    bool stopped_ = false;
    std::string text_;
    std::optional<CsvReader> reader_;
    std::size_t line_ = 1;       // the line the next record starts on
    std::size_t base_line_ = 1;  // the line the current record starts on
};

// True when the field must be enclosed in quotes to read back as itself.
bool csv_needs_quotes(std::string_view field);
// Appends one field, quoted when needed.
void append_csv_field(std::string& out, std::string_view field);
// Appends a record: the fields separated by commas, then CRLF.
void append_csv_record(std::string& out, const std::vector<std::string_view>& fields);

}  // namespace homeinv::tools
