#include "platform/clock.hpp"

#include <cstdio>
#include <ctime>

#include "platform/calendar.hpp"

namespace ozra::platform {

std::string rfc3339_utc(std::uint64_t unix_seconds) {
    const std::uint64_t r = unix_seconds % 86400;
    const std::uint64_t n = unix_seconds / 86400;
    // Civil date from a day count, with days counted from 0000-03-01 so that the leap day
    // falls at the end of each year.
    const std::uint64_t z = n + 719468;
    const std::uint64_t era = z / 146097;
    const std::uint64_t doe = z - era * 146097;
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::uint64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);
    char text[64];
    const int len = std::snprintf(text, sizeof text, "%04llu-%02llu-%02lluT%02llu:%02llu:%02lluZ",
                                  static_cast<unsigned long long>(year), static_cast<unsigned long long>(month),
                                  static_cast<unsigned long long>(day), static_cast<unsigned long long>(r / 3600),
                                  static_cast<unsigned long long>((r % 3600) / 60),
                                  static_cast<unsigned long long>(r % 60));
    return std::string(text, static_cast<std::size_t>(len));
}

std::uint64_t unix_seconds_of(const timespec& reading) noexcept {
    // tv_nsec never carries a second over, so the fraction is simply dropped.
    return reading.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(reading.tv_sec);
}

std::uint64_t unix_seconds_now() {
    timespec reading{};
    // CLOCK_REALTIME always exists; should the call fail all the same, the reading stays at
    // the epoch, as for a clock set before it.
    if (clock_gettime(CLOCK_REALTIME, &reading) != 0) return 0;
    return unix_seconds_of(reading);
}

std::string now_rfc3339() { return rfc3339_utc(unix_seconds_now()); }

bool is_rfc3339_utc_seconds(std::string_view text) noexcept {
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return false;
    const int year = fixed_digits(text, 0, 4);
    const int month = fixed_digits(text, 5, 2);
    const int day = fixed_digits(text, 8, 2);
    const int hour = fixed_digits(text, 11, 2);
    const int minute = fixed_digits(text, 14, 2);
    const int second = fixed_digits(text, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return false;
    return day <= days_in_month(year, month);
}

}  // namespace ozra::platform
