/*
 * Reads CSV records out of a text held in memory and writes fields and records back as CSV. The
 * reader notes where each line starts when it is constructed; next() then moves one shared offset
 * through the text, a record per call, and the position functions turn byte offsets into line and
 * column for messages. A malformed record comes back with its error set, and reading can go on
 * after it. The append functions quote only where needed.
 */
#include "tools/csv.h"

#include <algorithm>

namespace homeinv::tools {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// In UTF-8 the bytes after a character's first have the form 10xxxxxx. Skipping them makes a
// column a character: é is C3 A9, and only C3 counts.
bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

CsvReader::CsvReader(std::string_view text) : text_(text) {
    if (text_.substr(0, kByteOrderMark.size()) == kByteOrderMark) pos_ = kByteOrderMark.size();
    // The first line starts after the byte order mark, so the mark doesn't shift the columns.
    line_starts_.push_back(pos_);
    for (std::size_t i = pos_; i < text_.size(); ++i) {
        // A CR right before an LF is passed over and the LF ends the line, so CRLF counts once.
        // "a\r\nb" has lines starting at 0 and 3.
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

void CsvReader::skip_rest_of_line() {
    while (pos_ < text_.size() && !at_line_end()) ++pos_;
    consume_line_end();
}

// Returns false only at the end of the text. True with record.error set means a broken record,
// whose fields are just those completed before the fault.
bool CsvReader::next(CsvRecord& record) {
    record.fields.clear();
    record.error.reset();
    record.empty_line = false;
    if (pos_ >= text_.size()) return false;
    record.line = position(pos_).line;

    // An empty line is reported as one empty field plus a flag, which lets a caller tell it from a
    // line holding "".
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
                // The offset is at the end of the text here, so this is the last record: an open
                // quote swallows everything after it.
                if (pos_ >= text_.size()) {
                    record.error = CsvError{position(field.begin), "quoted field is never closed"};
                    return true;
                }
                char c = text_[pos_];
                if (c == '"') {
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
            // Only a comma, a line end or the end of the text may follow a closing quote. The rest
            // of the line is skipped so that the next call starts on a fresh record.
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
            // Going round again even at the end of the text gives a trailing comma its empty last
            // field: "a," yields "a" and "".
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

// Maps an offset in the unquoted text back to the source, where a doubled quote takes two bytes.
// For "a""b" beginning at 0, text offset 2 (the b) walks 1, 2, 4 and lands on byte 4.
CsvPosition CsvReader::position_in(const CsvField& field, std::size_t text_offset) const {
    std::size_t p = field.begin + (field.quoted ? 1 : 0);
    for (std::size_t n = 0; n < text_offset && p < text_.size(); ++n) {
        p += (field.quoted && text_[p] == '"') ? 2 : 1;
    }
    return position(p);
}

// Blanks at either end get quotes too, since some CSV readers trim bare ones.
bool csv_needs_quotes(std::string_view field) {
    if (field.empty()) return false;
    if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
    auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
    return is_blank(field.front()) || is_blank(field.back());
}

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
