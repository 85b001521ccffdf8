// Clock and summary statistics for the benchmark program.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace homeinv::bench {

// Monotonic time in nanoseconds.
inline std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Summary of a set of per-operation times, in microseconds.
struct Summary {
    double median = 0;
    double p99 = 0;
    double max = 0;
    double mean = 0;
    std::size_t count = 0;
    double reads = 0;  // pread calls per operation, when counted
};

inline Summary summarize(std::vector<double> us) {
    Summary s;
    s.count = us.size();
    if (us.empty()) return s;
    std::sort(us.begin(), us.end());
    s.median = us.size() % 2 ? us[us.size() / 2] : (us[us.size() / 2 - 1] + us[us.size() / 2]) / 2;
    s.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    s.max = us.back();
    double total = 0;
    for (double v : us) total += v;
    s.mean = total / static_cast<double>(us.size());
    return s;
}

// Times one call of f in microseconds.
template <typename F>
double time_us(F&& f) {
    std::int64_t t0 = now_ns();
    f();
    return static_cast<double>(now_ns() - t0) / 1000.0;
}

// Runs a then b, or b then a on odd turns, so that neither of two things timed in turn always goes first.
template <typename A, typename B>
void in_turn(std::size_t turn, A&& a, B&& b) {
    if (turn % 2 == 0) {
        a();
        b();
    } else {
        b();
        a();
    }
}

}  // namespace homeinv::bench
