// The change stamps of a data file header: `standard date` and `standard time`.
//
//   standard time  hundredths of a second since midnight, plus 1 (midnight is 1)
//   standard date  days since 28 December 1800 (day 0): 1 January 1801 is 4, 1 January 1901 is 36528
#pragma once

#include <cstdint>
#include <functional>

namespace homeinv::data {

struct Stamp {
    std::uint32_t date = 0;  // standard date
    std::uint32_t time = 0;  // standard time
};

// Where the stamps come from: the machine's local clock unless a test sets its own.
using Clock = std::function<Stamp()>;

std::uint32_t standard_date(int year, int month, int day);  // year 1801..2099
std::uint32_t standard_time(int hours, int minutes, int seconds, int hundredths);
Stamp clock_now();  // the local date and time now

// The stamp written at a change: the clock's, made one hundredth later when it would repeat the stamp
// already in the header (same time, same low 8 bits of the date), so two changes in one tick differ.
Stamp next_stamp(const Stamp& now, const Stamp& in_header);

}  // namespace homeinv::data
