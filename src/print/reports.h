// The two printed lists, the inventory (rooms, values, subtotals, grand total) and the serial numbers,
// shared by PRINT_INV and PRINT_SER and by `homeinv report`.  Each body runs from clearing the record
// buffer to closing the report; the caller decides where the bytes go and what "check the keyboard" does
// (the procedures read typed keys, the command reads none).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "data/files.h"
#include "data/record.h"
#include "platform/printing/report.h"
#include "shell/report_locals.h"

namespace homeinv::print {

// Page lengths, in body lines.
inline constexpr int kResetPageLength = 59;
inline constexpr int kInventoryPageLength = 54;
inline constexpr int kSerialPageLength = 56;

// The sections, as the printer receives them.
//
// Inventory list (page length 54)                                         lines
//   page header     24 blanks "HOME INVENTORY AS OF" 2 blanks date(11) CR LF LF CR       2, not counted
//   room heading    4 blanks ITE:ROOM(25) CR LF CR                                       1
//   detail line     24 blanks ITE:ITEM(35) 4 blanks ITE:VALUE(8) CR LF CR                1
//   room subtotal   63 blanks "---------" LF CR 63 blanks subtotal(8) CR LF CR          2
//   grand total     LF CR 37 blanks "TOTAL PERSONAL PROPERTY" 3 blanks total(8) CR LF CR 2
//   page footer     LF LF CR 64 blanks "PAGE" blank page(3) CR LF CR FF CR              3
// Serial number list (page length 56)
//   page header     28 blanks "ITEMS WITH SERIAL NUMBERS" LF LF CR 10 blanks
//                   "ROOM" 27 blanks "ITEM" 18 blanks "SERIAL NUMBER" CR LF CR            3, not counted
//   detail line     ITE:ROOM(25) 2 blanks ITE:ITEM(35) 2 blanks ITE:SER_NO(12) CR LF CR  1
//   end of list     CR                                                                   0
//   page footer     FF CR CR                                                             0
// Printer reset (page length 59, no header or footer): one section of 0 lines, CR.
//
// The sums (subtotal, total) are right-aligned on column 71.  A sum past 9,999,999 is printed in full
// with its "," groups ("12,345,678"), taking its extra width from the blanks before it; so is a value of
// a detail line that a caller writes wider than the picture (ReportRun::value_text).
std::string inventory_header(std::string_view date);
std::string room_heading(const data::Str<25>& room);
std::string inventory_detail(const data::Str<35>& item, std::string_view value);
std::string room_subtotal(std::string_view subtotal);
std::string grand_total(std::string_view total);
std::string inventory_footer(std::int16_t page);
std::string serial_header();
std::string serial_detail(const data::Str<25>& room, const data::Str<35>& item, const data::Str<12>& ser_no);
inline constexpr std::string_view kEndOfList = "\r";
inline constexpr std::string_view kSerialFooter = "\f\r\r";
inline constexpr std::string_view kResetSection = "\r";

// What a report run uses besides its locals.
struct ReportRun {
    data::Database& db;
    ReportOutput& out;
    std::int16_t& REPORT_PAGE;
    // Check the keyboard: true when the user asked to stop (Ctrl-Esc), every other key dropped.
    std::function<bool()> stop_requested = [] { return false; };
    // Called at every test of the loop's condition (where a noted break is acted on).
    std::function<void()> condition_test = [] {};
    // Called after each read of an item (in key order or by number), to act on a failed one.
    std::function<void()> after_read = [] {};
    // Today's date; empty: the local clock.
    std::function<CalendarDate()> today = {};
    // How the inventory writes its values and sums; empty: through the value picture, a sum past it in
    // full (format_sum), as the printer gets them.  A text to read groups every value ("6,693,879").
    std::function<std::string(std::int64_t)> value_text = {};
};

// Everything after the confirmation: the reset CR, the list, its last footer.  Returns early, after the
// current page's footer, when stop_requested() says so.
void print_inventory(ReportRun& run, InventoryLocals& v);
void print_serials(ReportRun& run, SerialLocals& v);

}  // namespace homeinv::print
