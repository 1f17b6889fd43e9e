/*
 * Reads fixed-width decimal fields and gives month lengths, which clock.cpp uses to check dates.
 */
#include "platform/calendar.hpp"

#include <array>

namespace ozra::platform {

int fixed_digits(std::string_view text, std::size_t at, std::size_t count) noexcept {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        // Any non-digit returns -1 at once: "2a" gives -1, not 2.
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

int days_in_month(std::int64_t year, int month) noexcept {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 1900 is divisible by 100 but not by 400, so not leap; 2000 is.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

}  // namespace ozra::platform
