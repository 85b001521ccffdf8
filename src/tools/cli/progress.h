// A progress line for the companion commands' long jobs: "importing: 420,000 of 1,000,000 rows,
// 310,000 rows/s" on standard error, rewritten in place about ten times a second once the job has run
// for a second, and wiped at the end.  Nothing at all when standard error is not a terminal, or for
// a stream other than std::cerr (the tests' captured streams).
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace homeinv::tools {

class Progress {
  public:
    // `total` 0: unknown.
    Progress(std::ostream& err, std::string what, std::string unit, std::uint64_t total);
    ~Progress();  // wipes the line
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(std::uint64_t done) {
        if (enabled_ && ++calls_ % 1024 == 0) show(done);
    }
    void set_total(std::uint64_t total) { total_ = total; }
    // The line as shown for these figures, `what` with its controls escaped (for the tests).
    static std::string line(const std::string& what, const std::string& unit, std::uint64_t done,
                            std::uint64_t total, double per_second);

  private:
    void show(std::uint64_t done);

    std::ostream& err_;
    std::string what_;
    std::string unit_;
    std::uint64_t total_;
    bool enabled_;
    bool shown_ = false;
    std::uint64_t calls_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

// 1234567 -> "1,234,567".
std::string with_thousands(std::uint64_t n);

}  // namespace homeinv::tools
