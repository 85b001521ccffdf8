/*
 * Formats counts and draws a progress line over itself on a terminal. update() passes every 1024th
 * call to show(), which limits redraws by time and has line() build the text; the destructor wipes
 * the line only if one was drawn.
 */
#include "tools/cli/progress.h"

#include <unistd.h>

#include <iostream>

#include "tools/cli/output.h"

namespace homeinv::tools {

std::string with_thousands(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: 1234567 gets one at i = 1
        // (six left) and i = 4 (three left).
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

Progress::Progress(std::ostream& err, std::string what, std::string unit, std::uint64_t total)
    : err_(err),
      what_(std::move(what)),
      unit_(std::move(unit)),
      total_(total),
      enabled_(&err == &std::cerr && ::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

Progress::~Progress() {
    if (shown_) err_ << "\r\033[K" << std::flush;
}

std::string Progress::line(const std::string& what, const std::string& unit, std::uint64_t done,
                           std::uint64_t total, double per_second) {
    std::string s = visible(what) + ": " + with_thousands(done);  // an import names its file
    if (total > 0) s += " of " + with_thousands(total);
    s += " " + unit;
    if (per_second > 0)
        s += ", " + with_thousands(static_cast<std::uint64_t>(per_second)) + " " + unit + "/s";
    return s;
}

void Progress::show(std::uint64_t done) {
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // The rate is the average since construction, not the latest speed. Erasing to the line's end
    // keeps a shorter text from leaving old characters behind.
    err_ << "\r\033[K" << line(what_, unit_, done, total_, seconds > 0 ? done / seconds : 0) << std::flush;
    shown_ = true;
}

}  // namespace homeinv::tools
