#include "platform/clock.hpp"

#include <chrono>
#include <cstdio>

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

std::uint64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::string now_rfc3339() { return rfc3339_utc(unix_seconds_now()); }

namespace {

// The number written by `count` ASCII digits at `at`, or -1 when one is not a digit.
int digits(std::string_view text, std::size_t at, std::size_t count) noexcept {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

bool is_rfc3339_utc_seconds(std::string_view text) noexcept {
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return false;
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= last;
}

}  // namespace ozra::platform
