/*
 * Turns the local clock into the two numbers of a change stamp. clock_now passes the broken-down
 * local time through both conversions, and next_stamp then adjusts the result against the stamp
 * already stored.
 */
#include "data/stamp.h"

#include <sys/time.h>

#include <ctime>

namespace homeinv::data {

std::uint32_t standard_date(int year, int month, int day) {
    static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    if (month < 1 || month > 12) month = 1;
    bool leap = (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
    // 1461 / 4 counts a leap day every fourth year, rounded down; the constant drops to 2 after
    // 1900, which had none. 1 January 1901 gives 36525 + 0 + 1 + 2 = 36528.
    int days = (year - 1801) * 1461 / 4 + kDaysBefore[month - 1] + day + (year <= 1900 ? 3 : 2);
    if (leap && month > 2) ++days;
    return static_cast<std::uint32_t>(days);
}

std::uint32_t standard_time(int hours, int minutes, int seconds, int hundredths) {
    return static_cast<std::uint32_t>(hours * 360000 + minutes * 6000 + seconds * 100 + hundredths + 1);
}

Stamp clock_now() {
    struct timeval tv {};
    ::gettimeofday(&tv, nullptr);
    std::time_t t = tv.tv_sec;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    Stamp s;
    s.date = standard_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second stays within the day
    s.time = standard_time(tm.tm_hour, tm.tm_min, sec, static_cast<int>(tv.tv_usec / 10000));
    return s;
}

Stamp next_stamp(const Stamp& now, const Stamp& in_header) {
    Stamp s = now;
    if (s.time == in_header.time && (s.date & 0xFF) == (in_header.date & 0xFF)) s.time += 1;
    return s;
}

}  // namespace homeinv::data
