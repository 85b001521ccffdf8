// The report model: a report is a page length, an optional page header and footer, and body sections,
// each a fixed image of bytes (CR, LF and FF included) that counts for a number of body lines.
//
// Page model, for a page length of L body lines:
//   open      page counter := 0, then the page header (page counter + 1 before its image is made)
//   print     a section of n lines is printed when used + n <= L; otherwise the page is finished first:
//               CR, (L - used) x LF, the page footer, then the next page header; used := 0
//   close     the page is finished the same way (CR, (L - used) x LF, the footer); nothing when not open
// Each finished page ends with ReportOutput::page_end().
// Header lines are not counted.  A report without a footer sends nothing at the foot of its pages (the
// printer-reset report: one section of 0 lines, a single CR, and closing it adds nothing).
//
// The bytes go to a ReportOutput: the printer (printer.h) or, for the companion command, a file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace homeinv {

// Where a report's bytes go.  Faults are the output's own business: a report never stops for them.
class ReportOutput {
  public:
    virtual ~ReportOutput() = default;
    // One section's bytes (or a header, a footer, the feed before it).
    virtual void send(std::string_view bytes) = 0;
    // A page is finished (its footer sent): an output that holds bytes back writes them out now.
    virtual void page_end() {}
};

// A calendar date as the reports print it.
struct CalendarDate {
    int year = 1980;
    int month = 1;
    int day = 1;
};

// Today's date on the local clock.
CalendarDate local_today();

class Report {
  public:
    // Makes a header or footer image at the moment it is printed (so the page counter and the fields the
    // caller keeps are current).  Empty: the report has none.
    using Image = std::function<std::string()>;

    // `page_counter` is the caller's counter (REPORT_PAGE); nullptr: the report keeps its own.
    Report(ReportOutput& out, int page_length, std::int16_t* page_counter, Image header = {},
           Image footer = {});
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    bool is_open() const { return open_; }
    int lines_used() const { return used_; }
    int page_length() const { return page_length_; }

    // Prints the page header of page 1.
    void open();
    // Prints a body section, opening the report first when it is not open and finishing the page first
    // when the section does not fit on it.
    void print(std::string_view image, int lines);
    // Finishes the last page (its footer at the foot of the page); nothing when the report is not open.
    void close();

  private:
    void header();
    void footer_at_foot();

    ReportOutput& out_;
    int page_length_;
    std::int16_t own_counter_ = 0;
    std::int16_t* page_;
    Image header_;
    Image footer_;
    bool open_ = false;
    int used_ = 0;
};

}  // namespace homeinv
