#pragma once
// The system's real-time clock as RFC 3339 UTC text, YYYY-MM-DDTHH:MM:SSZ, whole seconds.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace ozra::platform {

// The text of a moment given as seconds since the Unix epoch (proleptic Gregorian
// calendar, the year zero-padded to at least four digits).
std::string rfc3339_utc(std::uint64_t unix_seconds);

// The whole seconds of a real-time clock reading as clock_gettime gives it (seconds since
// the Unix epoch and nanoseconds into that second); a reading before the epoch gives 0.
std::uint64_t unix_seconds_of(const timespec& reading) noexcept;

// Seconds since the Unix epoch now, read as whole seconds so that no date the clock can
// hold overflows (a count of nanoseconds in 64 bits ends in 2262); a clock set before the
// epoch reads 0.
std::uint64_t unix_seconds_now();

// rfc3339_utc(unix_seconds_now()).
std::string now_rfc3339();

// Whether `text` is exactly the form rfc3339_utc writes with a four-digit year:
// YYYY-MM-DDTHH:MM:SSZ naming a real date (leap years by the Gregorian rule) and a time
// from 00:00:00 to 23:59:59. Texts of this one form order as byte strings the way their
// moments order in time.
bool is_rfc3339_utc_seconds(std::string_view text) noexcept;

}  // namespace ozra::platform
