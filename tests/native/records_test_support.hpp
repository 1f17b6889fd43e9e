#pragma once
// Table helpers for the nested records: every case reads a document, and either writes it
// back (compact, and through the value for hashing) or fails with one exact display text.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/record.hpp"
#include "json/writer.hpp"

namespace records_test {

// A round trip: `input` reads (from text and from bytes alike) and writes back as `written`;
// the value for hashing holds the same members in the same order.
struct RoundTrip {
    const char* name;
    std::string input;
    std::string written;
};

// A failed read: the display text, position included for a direct read.
struct Failure {
    const char* name;
    std::string input;
    std::string message;
};

template <class T>
void expect_round_trip(const RoundTrip& c) {
    auto text = ozra::json::read_text<T>(c.input);
    ASSERT_TRUE(text.has_value()) << text.error().text();
    EXPECT_EQ(ozra::json::to_json(*text), c.written);
    EXPECT_EQ(ozra::json::to_json_text(ozra::json::to_value(*text)), c.written);

    auto bytes = ozra::json::read_bytes<T>(c.input);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
    EXPECT_TRUE(*bytes == *text);

    // What was written reads back as the same record.
    auto again = ozra::json::read_text<T>(c.written);
    ASSERT_TRUE(again.has_value()) << again.error().text();
    EXPECT_TRUE(*again == *text);
}

template <class T>
void expect_failure(const Failure& c) {
    auto r = ozra::json::read_bytes<T>(c.input);
    ASSERT_FALSE(r.has_value()) << "read: " << ozra::json::to_json(*r);
    EXPECT_EQ(r.error().text(), c.message);
}

template <class T>
std::string pretty(const T& value, std::size_t depth = 0) {
    std::string out;
    ozra::json::write_pretty(out, value, depth);
    return out;
}

inline auto case_name = [](const auto& info) { return std::string(info.param.name); };

}  // namespace records_test

// One round-trip table and one failure table for record type T under suite names S.
#define RECORDS_TABLES(S, T)                                                                   \
    class S##RoundTrip : public ::testing::TestWithParam<records_test::RoundTrip> {};           \
    TEST_P(S##RoundTrip, ReadsAndWritesBack) { records_test::expect_round_trip<T>(GetParam()); } \
    class S##Failure : public ::testing::TestWithParam<records_test::Failure> {};               \
    TEST_P(S##Failure, FailsWithExactText) { records_test::expect_failure<T>(GetParam()); }
