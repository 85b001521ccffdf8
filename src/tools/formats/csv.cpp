/*
 * Reads CSV from memory or from a stream and writes fields and records as CSV. CsvReader parses a
 * text in memory; CsvStreamReader pulls blocks from a stream, splits off one raw record at a time
 * and hands it to a fresh CsvReader, so only a block and a record are held at once. The splitter
 * must therefore agree with the parser on where a record ends. Lines are counted across the whole
 * stream, while byte offsets belong to the current record.
 */
#include "tools/formats/csv.h"

#include <algorithm>

namespace homeinv::tools {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

// start_of_input is false for a piece from the middle of a stream, where the same three bytes are
// ordinary data and must be kept.
CsvReader::CsvReader(std::string_view text, bool start_of_input) : text_(text) {
    if (start_of_input && text_.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        pos_ = kByteOrderMark.size();
    line_starts_.push_back(pos_);
    for (std::size_t i = pos_; i < text_.size(); ++i) {
        // Line starts inside quoted fields are noted as well, so errors within a multi-line field
        // point to the right line.
        if (text_[i] == '\n' || (text_[i] == '\r' && (i + 1 == text_.size() || text_[i + 1] != '\n'))) {
            line_starts_.push_back(i + 1);
        }
    }
}

bool CsvReader::at_line_end() const {
    return pos_ < text_.size() && (text_[pos_] == '\r' || text_[pos_] == '\n');
}

void CsvReader::consume_line_end() {
    if (pos_ < text_.size() && text_[pos_] == '\r') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
}

// Recovery after a quote error: the next record starts on the following line, even if the skipped
// part had opened a quote.
void CsvReader::skip_rest_of_line() {
    while (pos_ < text_.size() && !at_line_end()) ++pos_;
    consume_line_end();
}

// Every call that returns true has moved forward, so a loop over next() ends even when all records
// are broken. Fields completed before an error stay in the record.
bool CsvReader::next(CsvRecord& record) {
    record.fields.clear();
    record.error.reset();
    record.empty_line = false;
    if (pos_ >= text_.size()) return false;
    record.line = position(pos_).line;

    if (at_line_end()) {
        record.fields.push_back(CsvField{"", pos_, false});
        record.empty_line = true;
        consume_line_end();
        return true;
    }

    for (;;) {
        CsvField field;
        field.begin = pos_;
        if (pos_ < text_.size() && text_[pos_] == '"') {
            field.quoted = true;
            ++pos_;
            for (;;) {
                if (pos_ >= text_.size()) {
                    record.error = CsvError{position(field.begin), "quoted field is never closed"};
                    return true;
                }
                char c = text_[pos_];
                if (c == '"') {
                    // Two quotes in a row stand for one in the text; a single one closes the
                    // field.
                    if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
                        field.text.push_back('"');
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                field.text.push_back(c);
                ++pos_;
            }
            if (pos_ < text_.size() && text_[pos_] != ',' && !at_line_end()) {
                record.error = CsvError{position(pos_), "text after the closing quote of a field"};
                skip_rest_of_line();
                return true;
            }
        } else {
            while (pos_ < text_.size() && text_[pos_] != ',' && !at_line_end()) {
                if (text_[pos_] == '"') {
                    record.error =
                        CsvError{position(pos_), "quote inside a field that does not start with one"};
                    skip_rest_of_line();
                    return true;
                }
                field.text.push_back(text_[pos_]);
                ++pos_;
            }
        }
        record.fields.push_back(std::move(field));
        if (pos_ >= text_.size()) return true;
        if (text_[pos_] == ',') {
            ++pos_;
            continue;
        }
        consume_line_end();
        return true;
    }
}

CsvPosition CsvReader::position(std::size_t offset) const {
    auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
    std::size_t index =
        it == line_starts_.begin() ? 0 : static_cast<std::size_t>(it - line_starts_.begin()) - 1;
    std::size_t start = line_starts_[index];
    std::size_t column = 1;
    for (std::size_t i = start; i < offset && i < text_.size(); ++i) {
        if (!is_continuation_byte(text_[i])) ++column;
    }
    return CsvPosition{index + 1, column};
}

// The offset counts bytes of field.text. The opening quote is skipped first, and each quote met
// after it is the first of a pair.
CsvPosition CsvReader::position_in(const CsvField& field, std::size_t text_offset) const {
    std::size_t p = field.begin + (field.quoted ? 1 : 0);
    for (std::size_t n = 0; n < text_offset && p < text_.size(); ++n) {
        p += (field.quoted && text_[p] == '"') ? 2 : 1;
    }
    return position(p);
}

// max_record limits how much a single record can gather, so a quote that is never closed can't
// load the whole stream into memory.
CsvStreamReader::CsvStreamReader(std::istream& in, std::size_t max_record)
    : in_(in), max_record_(max_record), buf_(64 * 1024) {}

// Returns the next byte without taking it, or -1 at the end, and refills the buffer when it is
// used up.
int CsvStreamReader::peek() {
    if (pos_ == end_) {
        if (!in_) return -1;
        in_.read(buf_.data(), static_cast<std::streamsize>(buf_.size()));
        // The last block is usually short: 70000 bytes arrive as 65536 and then 4464. That short
        // read also sets the stream's fail state, so the next refill stops at the test above.
        end_ = static_cast<std::size_t>(in_.gcount());
        pos_ = 0;
        // Reaching the end sets only eof and fail; bad() means a real read error, which must not
        // pass for the end of the input.
        if (in_.bad()) failed_ = true;
        if (end_ == 0) return -1;
    }
    // Without the cast a byte of 0x80 or more could turn negative and be taken for the end.
    return static_cast<unsigned char>(buf_[pos_]);
}

int CsvStreamReader::get() {
    int c = peek();
    if (c >= 0) {
        ++pos_;
        ++consumed_;
    }
    return c;
}

// Splits off one record as CsvReader would read it: line ends inside a quoted field belong to the
// field; a broken quote makes the rest of its line part of the record.
bool CsvStreamReader::take_record() {
    // The states follow the branches of CsvReader::next(). A change to the quoting rules there has
    // to be made here too, or records would be cut in the wrong place.
    enum class State { FieldStart, Unquoted, Quoted, AfterQuote, Broken };
    text_.clear();
    State state = State::FieldStart;
    std::size_t lines = 0;
    for (;;) {
        int c = get();
        // Whatever was gathered is the last record, with no line end; an empty text_ tells next()
        // that the input is finished.
        if (c < 0) break;
        text_.push_back(static_cast<char>(c));
        if (c == '\r' || c == '\n') {
            // Takes the LF along with its CR, even when they fall into different blocks. Left
            // behind, it would show up as an extra empty line.
            if (c == '\r' && peek() == '\n') text_.push_back(static_cast<char>(get()));
            ++lines;
            if (state != State::Quoted) break;
        } else {
            switch (state) {
                case State::FieldStart:
                    state = c == '"' ? State::Quoted : c == ',' ? State::FieldStart : State::Unquoted;
                    break;
                case State::Unquoted:
                    state = c == ',' ? State::FieldStart : c == '"' ? State::Broken : State::Unquoted;
                    break;
                case State::Quoted:
                    // This quote may close the field or be the first of a pair; the next byte
                    // decides. "a""b" goes Quoted, AfterQuote, Quoted, AfterQuote.
                    if (c == '"') state = State::AfterQuote;
                    break;
                case State::AfterQuote:
                    state = c == '"' ? State::Quoted : c == ',' ? State::FieldStart : State::Broken;
                    break;
                // Quotes no longer mean anything here, so the next line end finishes the record,
                // matching skip_rest_of_line().
                case State::Broken:
                    break;
            }
        }
        // A text of exactly max_record_ bytes still passes. On failure line_ hasn't moved, so the
        // error names the line where the record began.
        if (text_.size() > max_record_) return false;
    }
    base_line_ = line_;
    line_ += lines;
    return true;
}

// First asks the current reader, then splits off the next record and goes round again. The reader
// is kept after a record is returned, because the position functions still need it.
bool CsvStreamReader::next(CsvRecord& record) {
    for (;;) {
        if (reader_ && reader_->next(record)) {
            record.line += base_line_ - 1;
            if (record.error) record.error->position.line += base_line_ - 1;
            return true;
        }
        if (stopped_) return false;
        // Must go before take_record(), which overwrites the text this reader was made for.
        reader_.reset();
        if (!take_record()) {
            // The rest of the input can't be split reliably, so this error is the last record; the
            // following call returns false.
            stopped_ = true;
            record = CsvRecord{};
            record.line = line_;
            record.error = CsvError{{line_, 1},
                                    "a record longer than " + std::to_string(max_record_) +
                                        " bytes (is a quote never closed?); reading stops here"};
            return true;
        }
        if (text_.empty()) return false;
        // The two counts match only if no byte came before this record, so a byte order mark is
        // skipped just at the very start. A piece holding nothing but the mark gives no record,
        // and the loop moves on.
        reader_.emplace(text_, base_line_ == 1 && consumed_ == text_.size());
    }
}

// The offset is counted within the record last returned by next(), not within the stream, so it
// has to be looked up before the next call.
CsvPosition CsvStreamReader::position(std::size_t offset) const {
    CsvPosition p = reader_ ? reader_->position(offset) : CsvPosition{1, 1};
    p.line += base_line_ - 1;
    return p;
}

CsvPosition CsvStreamReader::position_in(const CsvField& field, std::size_t text_offset) const {
    CsvPosition p = reader_ ? reader_->position_in(field, text_offset) : CsvPosition{1, 1};
    p.line += base_line_ - 1;
    return p;
}

bool csv_needs_quotes(std::string_view field) {
    if (field.empty()) return false;
    if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
    auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
    return is_blank(field.front()) || is_blank(field.back());
}

// Inner quotes are doubled, so CsvReader gives back the same bytes: a"b is written as "a""b".
void append_csv_field(std::string& out, std::string_view field) {
    if (!csv_needs_quotes(field)) {
        out.append(field);
        return;
    }
    out.push_back('"');
    for (char c : field) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

void append_csv_record(std::string& out, const std::vector<std::string_view>& fields) {
    // A record of one empty field would otherwise be an empty line.
    if (fields.size() == 1 && fields[0].empty()) {
        // The quotes keep such a record apart from a blank line, which CsvReader would flag as
        // empty_line.
        out.append("\"\"\r\n");
        return;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out.push_back(',');
        append_csv_field(out, fields[i]);
    }
    out.append("\r\n");
}

}  // namespace homeinv::tools
