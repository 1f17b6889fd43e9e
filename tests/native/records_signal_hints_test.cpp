// The caller's raw hints: every hint optional, texts kept exactly, flags three-valued.
#include <gtest/gtest.h>

#include <string>

#include "records/signal_hints.hpp"
#include "records_test_support.hpp"

namespace {

using namespace ozra::records;

// An array of n nulls.
std::string nulls(int n) {
    // For example, nulls(2) gives "[null,null]". The first element gets no comma before it.
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += i ? ",null" : "null";
    return out + "]";
}

// The expected SignalHints is compared whole, so each case also checks that every hint it does not
// set stays empty.
struct HintsCase {
    const char* name;
    std::string input;
    SignalHints expected;
};

// Captureless lambdas convert to this function pointer, so each case can set only the hints it
// names on a default SignalHints.
SignalHints with(void (*fill)(SignalHints&)) {
    SignalHints h;
    fill(h);
    return h;
}

class RecordsSignalHints : public ::testing::TestWithParam<HintsCase> {};

TEST_P(RecordsSignalHints, Reads) {
    auto h = ozra::json::read_bytes<SignalHints>(GetParam().input);
    ASSERT_TRUE(h.has_value()) << h.error().text();
    EXPECT_EQ(*h, GetParam().expected);
}

// host is not a SignalHints member, so it is skipped and leaves nothing set. In the array form
// each position maps to one hint in member order, and there are fifteen positions at most.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordsSignalHints,
    ::testing::Values(
        HintsCase{"EmptyObject", "{}", {}},
        HintsCase{"EmptyArray", "[]", {}},
        HintsCase{"HostIsNoHint", R"({"host":"example"})", {}},
        HintsCase{"SurfaceOnly", R"(["sql_proxy"])", with([](SignalHints& h) { h.surface = "sql_proxy"; })},
        HintsCase{"MethodOnly", R"([null,null,null,"GET"])", with([](SignalHints& h) { h.method = "GET"; })},
        // Texts are neither trimmed nor folded; false stays distinct from absent.
        HintsCase{"TextsAsGiven", R"({"method":"get","origin":" Payment_SDK ","is_payment":false})", with([](SignalHints& h) {
                      h.method = "get";
                      h.origin = " Payment_SDK ";
                      h.is_payment = false;
                  })},
        HintsCase{"RowsMax", R"({"row_count_estimate":18446744073709551615})",
                  with([](SignalHints& h) { h.row_count_estimate = UINT64_MAX; })},
        HintsCase{"FifteenNulls", nulls(15), {}},
        HintsCase{"AllFifteen",
                  R"(["s","m","p","POST","/f","o","v","e",true,false,true,0,false,true,"rm -rf /"])", with([](SignalHints& h) {
                      // The braced values follow the same member order as the array above, so the
                      // two must be kept in step.
                      h = SignalHints{"s", "m", "p", "POST", "/f", "o", "v", "e", true, false, true, 0u, false, true, "rm -rf /"};
                  })}),
    records_test::case_name);

class RecordsSignalHintsFailure : public ::testing::TestWithParam<records_test::Failure> {};
// The shared helper reads the input and expects this exact failure text, position included.
TEST_P(RecordsSignalHintsFailure, FailsWithExactText) { records_test::expect_failure<SignalHints>(GetParam()); }

// nulls(15) is 75 characters before its closing bracket. nulls(16) puts a comma at column 76 and
// the sixteenth null at column 77, where the trailing-characters error points.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordsSignalHintsFailure,
    ::testing::Values(
        records_test::Failure{"Null", "null", "invalid type: null, expected struct SignalHints at line 1 column 4"},
        records_test::Failure{"RowsTwice", R"({"row_count_estimate":null,"row_count_estimate":5})",
                              "duplicate field `row_count_estimate` at line 1 column 47"},
        records_test::Failure{"RowsNegative", R"({"row_count_estimate":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 24"},
        records_test::Failure{"FlagNumber", R"({"is_secret":1})", "invalid type: integer `1`, expected a boolean at line 1 column 14"},
        records_test::Failure{"Sixteen", nulls(16), "trailing characters at line 1 column 77"}),
    records_test::case_name);

}  // namespace
