// The two printed lists in the forms `homeinv report --format` offers besides the printer's bytes:
//
//   text  the printer's bytes as UTF-8 text: each line as the printer would put it on paper, without its
//         trailing blanks, ended by a plain LF; no CR and no FF.  Nothing is fed: blank lines in a row
//         come out as one, so a page's last line and the next page's first have one blank line between.
//         The list is printed for it with every value and sum in full "," groups ("6,693,879", where the
//         printer's picture has "6693,879"), right-aligned where the printer's are.
//   csv   one row per item, as a spreadsheet takes it.  The inventory's columns:
//           kind,room,item,value,serial_number
//         kind is "item" for an item, "subtotal" for the sum of the room above it (room filled, item and
//         serial number empty) and "total" for the last row (the grand total, room empty).  The serial
//         numbers' columns: room,item,serial_number.  Values are plain numbers.
//   html  one self-contained page (no scripts, no fetched parts) to read or print on A4 or Letter: the
//         title and date, each room with its items and subtotal, the grand total; values right-aligned.
//
// The rooms are grouped as the printed inventory groups them: a change of the room text from one item to
// the next in key order, letter case included, starts a new room.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "data/files.h"
#include "platform/printing/report.h"

namespace homeinv::tools {

// Printer bytes in, text out (to `write`) as they come.  finish() sends the last line.
class PrinterText : public ReportOutput {
  public:
    explicit PrinterText(std::function<void(std::string_view)> write) : write_(std::move(write)) {}
    void send(std::string_view bytes) override;
    void finish();

  private:
    void end_line();

    std::function<void(std::string_view)> write_;
    std::string line_;  // code page 437, as far as it has been printed
    std::size_t column_ = 0;
    bool written_ = false;  // a line has been written
    bool blank_ = false;    // blank lines came since: one goes before the next line
};

// Where a readable report reads: the file ITEM in key order, and what is done after every read (a check
// that it worked); and what goes out.
struct ReadableReport {
    data::Database& db;
    CalendarDate date;
    std::function<void()> after_read = [] {};
    std::function<void(std::string_view)> write;
};

void inventory_csv(const ReadableReport& r);
void inventory_html(const ReadableReport& r);
void serials_csv(const ReadableReport& r);
void serials_html(const ReadableReport& r);

}  // namespace homeinv::tools
