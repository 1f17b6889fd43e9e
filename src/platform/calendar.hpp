#pragma once
// Dates written as fixed-width decimal fields, checked against the Gregorian calendar.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ozra::platform {

// The number written by the `count` ASCII digits at `at` (the caller makes sure they are in
// `text`), or -1 when one of them is not a digit.
int fixed_digits(std::string_view text, std::size_t at, std::size_t count) noexcept;

// The days of `month` (1 to 12) in `year`, leap years by the Gregorian rule.
int days_in_month(std::int64_t year, int month) noexcept;

}  // namespace ozra::platform
