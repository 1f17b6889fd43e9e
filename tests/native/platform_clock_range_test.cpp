// The real-time clock past the end of a 64-bit nanosecond count (2262-04-11T23:47:16Z) and
// past year 9999: readings keep their whole seconds and the text keeps its calendar.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <string>

#include "platform/clock.hpp"

namespace {

using namespace ozra::platform;

struct Reading {
    std::int64_t seconds;
    long nanoseconds;
    const char* text;
};

class ClockReading : public ::testing::TestWithParam<Reading> {};

TEST_P(ClockReading, KeepsWholeSecondsAndWritesTheirDate) {
    const timespec reading{static_cast<time_t>(GetParam().seconds), GetParam().nanoseconds};
    EXPECT_EQ(rfc3339_utc(unix_seconds_of(reading)), GetParam().text);
}

// 2^63 ns is 9223372036 s and 854775808 ns: the last instant a signed nanosecond count
// holds, and the seconds on either side of it.
INSTANTIATE_TEST_SUITE_P(
    Range, ClockReading,
    ::testing::Values(Reading{9223372036, 854775807, "2262-04-11T23:47:16Z"},
                      Reading{9223372036, 854775808, "2262-04-11T23:47:16Z"},
                      Reading{9223372037, 0, "2262-04-11T23:47:17Z"},
                      Reading{253402300799, 999999999, "9999-12-31T23:59:59Z"},
                      Reading{253402300800, 0, "10000-01-01T00:00:00Z"},
                      // Texts past 9999 from Python's datetime, moved on by whole 400-year
                      // cycles of 146097 days.
                      Reading{1099511627776, 0, "36812-02-20T00:36:16Z"},
                      Reading{0, 500000000, "1970-01-01T00:00:00Z"},
                      Reading{-1, 999999999, "1970-01-01T00:00:00Z"},
                      Reading{std::numeric_limits<std::int64_t>::min(), 0, "1970-01-01T00:00:00Z"}));

TEST(ClockReading, TheLargestReadingStillHasAText) {
    const timespec reading{std::numeric_limits<time_t>::max(), 999999999};
    EXPECT_EQ(rfc3339_utc(unix_seconds_of(reading)), "292277026596-12-04T15:30:07Z");
}

TEST(ClockReading, NowIsNotTheEpoch) {
    // A clock read through an overflowing count would answer 0 here only after 2262; this
    // guards the call itself (a failed read also gives 0).
    EXPECT_GT(unix_seconds_now(), 1700000000u);
}

}  // namespace
