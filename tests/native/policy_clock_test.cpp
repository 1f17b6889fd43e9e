// The default clock against Python's datetime: the same calendar and the exact text form.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/clock.hpp"
#include "policy/clock.hpp"
#include "python_oracle.hpp"

namespace {

using ozra::test::python_run;

TEST(DefaultClock, NowIsTheCurrentSecondInDatetimeForm) {
    const std::uint64_t before = ozra::platform::unix_seconds_now();
    const std::string now = ozra::policy::utc_now_rfc3339();
    const std::uint64_t after = ozra::platform::unix_seconds_now();
    // datetime reads the text back and writes it again identically; the instant lies between
    // the two readings of the system clock.
    const auto checked = python_run(
        "import datetime\n"
        "t = datetime.datetime.strptime(text.decode(), '%Y-%m-%dT%H:%M:%SZ').replace(tzinfo=datetime.timezone.utc)\n"
        "same = t.strftime('%Y-%m-%dT%H:%M:%SZ') == text.decode()\n"
        "result = f'{same} {int(t.timestamp())}'\n",
        {{"text", now}});
    ASSERT_TRUE(checked.has_value());
    ASSERT_EQ(checked->substr(0, 5), "True ");
    const std::uint64_t read_back = std::stoull(checked->substr(5));
    EXPECT_GE(read_back, before);
    EXPECT_LE(read_back, after);
}

TEST(DefaultClock, CalendarMatchesDatetimeFrom1970To9999) {
    // Steps of a prime number of seconds cover every month, leap day and time of day.
    std::string ours;
    for (std::uint64_t s = 0; s < 253402300800ULL; s += 126227707ULL) ours += ozra::platform::rfc3339_utc(s) + "\n";
    for (std::uint64_t s : {951782400ULL, 4102444799ULL, 4102444800ULL, 253402300799ULL})
        ours += ozra::platform::rfc3339_utc(s) + "\n";
    const auto theirs = python_run(
        "import datetime\n"
        "utc = datetime.timezone.utc\n"
        "seconds = list(range(0, 253402300800, 126227707)) + [951782400, 4102444799, 4102444800, 253402300799]\n"
        "result = ''.join(datetime.datetime.fromtimestamp(s, utc).strftime('%Y-%m-%dT%H:%M:%SZ') + '\\n'\n"
        "                 for s in seconds)\n");
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(ours, *theirs);
}

TEST(DefaultClock, TwoCallsInOneSecondAgree) {
    // Retried so that a second boundary between the calls cannot make the test flaky.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::uint64_t start = ozra::platform::unix_seconds_now();
        const std::string a = ozra::policy::utc_now_rfc3339();
        const std::string b = ozra::policy::utc_now_rfc3339();
        if (ozra::platform::unix_seconds_now() != start) continue;
        EXPECT_EQ(a, b);
        return;
    }
}

}  // namespace
