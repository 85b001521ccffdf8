/*
 * Splits a report into pages and sends them to a ReportOutput. print() opens the report if needed
 * and turns the page when a section would not fit. close() ends the last page, and sends nothing
 * if the report was never opened.
 */
#include "platform/printing/report.h"

#include <ctime>
#include <utility>

namespace homeinv {

CalendarDate local_today() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (localtime_r(&now, &parts) == nullptr) return {};
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

Report::Report(ReportOutput& out, int page_length, std::int16_t* page_counter, Image header, Image footer)
    : out_(out),
      page_length_(page_length),
      page_(page_counter != nullptr ? page_counter : &own_counter_),
      header_(std::move(header)),
      footer_(std::move(footer)) {}

void Report::open() {
    *page_ = 0;
    open_ = true;
    used_ = 0;
    header();
}

void Report::print(std::string_view image, int lines) {
    if (!open_) open();
    // With page_length_ 50 and used_ 48, two lines still fit; three turn the page first.
    if (used_ + lines > page_length_) {
        footer_at_foot();
        header();
    }
    out_.send(image);
    used_ += lines;
}

void Report::close() {
    if (!open_) return;
    footer_at_foot();
    open_ = false;
}

void Report::header() {
    // The counter is a 16-bit integer; past 32767 it wraps, as the counter always has.
    *page_ = static_cast<std::int16_t>(*page_ + 1);
    // Header lines are not counted, so page_length_ covers sections alone.
    used_ = 0;
    if (header_) out_.send(header_());
}

void Report::footer_at_foot() {
    if (footer_) {
        int left = page_length_ - used_;
        std::string feed = "\r";
        // A section longer than page_length_ makes left negative; the cast would turn that into a
        // huge count.
        if (left > 0) feed.append(static_cast<std::size_t>(left), '\n');
        out_.send(feed);
        out_.send(footer_());
    }
    used_ = 0;
    out_.page_end();
}

}  // namespace homeinv
