/*
 * Writes rows to a CSV file and reads records back one at a time. The reader goes through each
 * line character by character and keeps a quoted state across line ends, so one record may take
 * several lines. It owns the open file and the line buffer until it is destroyed, while the
 * strings of a record belong to the caller and are filled again by the next call.
 */
#include "csv_file.h"

#include <cstdlib>
#include <stdexcept>

namespace homeinv::bench {

namespace {

bool needs_quotes(const std::string& s) {
    // This test must come first: front and back are undefined on an empty string.
    if (s.empty()) return false;
    if (s.front() == ' ' || s.front() == '\t' || s.back() == ' ' || s.back() == '\t') return true;
    return s.find_first_of(",\"\r\n") != std::string::npos;
}

void put_field(std::FILE* out, const std::string& s) {
    if (!needs_quotes(s)) {
        std::fputs(s.c_str(), out);
        return;
    }
    std::fputc('"', out);
    for (char c : s) {
        if (c == '"') std::fputc('"', out);
        std::fputc(c, out);
    }
    std::fputc('"', out);
}

}  // namespace

void write_items_csv(const std::vector<Row>& rows, const std::filesystem::path& file) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + file.string());
    std::fputs("room,item,value,serial_number\r\n", out);
    for (const Row& row : rows) {
        put_field(out, row.room);
        std::fputc(',', out);
        put_field(out, row.item);
        std::fprintf(out, ",%lld,", static_cast<long long>(row.value));
        put_field(out, row.ser_no);
        std::fputs("\r\n", out);
    }
    // Buffered text may not reach the disk until the close, so a full disk can first show here.
    if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + file.string());
}

CsvFileReader::CsvFileReader(const std::filesystem::path& file) : file_(std::fopen(file.c_str(), "rb")) {
    if (!file_) throw std::runtime_error("cannot read " + file.string());
}

CsvFileReader::~CsvFileReader() {
    // getline allocates the buffer with malloc, hence free; a null pointer is fine if nothing was
    // read.
    std::free(buf_);
    if (file_) std::fclose(file_);
}

bool CsvFileReader::next(std::vector<std::string>& fields) {
    // The strings of the last record are reused, so that reading does not allocate on every record.
    std::size_t at = 0;
    auto start_field = [&] {
        if (fields.size() <= at) fields.emplace_back();
        fields[at].clear();
    };
    start_field();
    bool quoted = false;
    bool any = false;
    ssize_t n;
    while ((n = getline(&buf_, &size_, file_)) > 0) {
        ++line_;
        any = true;
        for (ssize_t i = 0; i < n; ++i) {
            char c = buf_[i];
            if (quoted) {
                if (c != '"') {
                    // The field "a""b" in the file becomes a"b: the doubled quote adds one quote
                    // and skips its twin, and the last one ends the quoted part.
                    fields[at] += c;
                } else if (i + 1 < n && buf_[i + 1] == '"') {
                    fields[at] += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                ++at;
                start_field();
            } else if (c != '\r' && c != '\n') {
                fields[at] += c;
            }
        }
        if (!quoted) break;  // a quoted field goes on over the line end
    }
    // Drops fields left from a longer record. At the end of the file one empty field remains, so
    // callers go by the result.
    fields.resize(at + 1);
    return any;
}

}  // namespace homeinv::bench
