// The items as a CSV file, in the form `homeinv export items` writes and `homeinv import items` reads:
// the header room,item,value,serial_number, records ended by CRLF, a field in double quotes (a quote in
// it doubled) when it holds a comma, a quote, CR or LF or starts or ends with a blank or a tab.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dataset.h"

namespace homeinv::bench {

void write_items_csv(const std::vector<Row>& rows, const std::filesystem::path& file);

// Reads such a file one record at a time (RFC 4180: a quoted field may hold line ends).
class CsvFileReader {
  public:
    explicit CsvFileReader(const std::filesystem::path& file);
    ~CsvFileReader();
    CsvFileReader(const CsvFileReader&) = delete;
    CsvFileReader& operator=(const CsvFileReader&) = delete;

    // The next record's fields; false at the end of the file.
    bool next(std::vector<std::string>& fields);
    std::size_t line() const { return line_; }

  private:
    std::FILE* file_ = nullptr;
    char* buf_ = nullptr;
    std::size_t size_ = 0;
    std::size_t line_ = 0;
};

}  // namespace homeinv::bench
