// The caller's reported metrics turned into the content's ObservedMetrics.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"
#include "records/input_metrics.hpp"

namespace {

using ozra::records::InputMetrics;
using ozra::records::MetricsStatus;
using ozra::records::ObservedMetrics;
using ozra::records::TokenSource;
using ozra::records::metrics_status_from;
using ozra::records::observed_metrics_from_input;
using ozra::records::token_source_from;

TEST(ContentMetrics, ReadsCallerMetricsSkippingOtherNames) {
    // Names the reader doesn't know, such as cost, are skipped, status_code null reads as absent,
    // and the padded " Success " still maps to Ok.
    auto in = ozra::json::read_bytes<InputMetrics>(
        R"({"duration_ms":5000000000,"status":" Success ","cost":{"usd":1},"tokens_in":3,"status_code":null})");
    ASSERT_TRUE(in.has_value()) << in.error().text();
    ObservedMetrics want;
    // 5000000000 ms saturates at the u32 maximum.
    want.duration_ms = 4294967295U;
    want.status = MetricsStatus::Ok;
    want.tokens_in = 3;
    // tokens_in is present and no token_source was given, so the source defaults to Estimated.
    want.token_source = TokenSource::Estimated;
    EXPECT_EQ(observed_metrics_from_input(*in), want);
    // Skipping unknown names does not allow repeats; column 22 is the closing quote of the second
    // retries key.
    EXPECT_EQ(ozra::json::read_bytes<InputMetrics>(R"({"retries":1,"retries":2})").error().text(),
              "duplicate field `retries` at line 1 column 22");
}

TEST(ContentMetrics, NothingMeasurableRecordsNothing) {
    EXPECT_EQ(observed_metrics_from_input(std::nullopt), std::nullopt);
    // With no duration, status, token count or byte count given the result is nullopt;
    // status_code, retries, token_source and rate_card_id alone don't produce a record.
    EXPECT_EQ(observed_metrics_from_input(InputMetrics{}), std::nullopt);
    InputMetrics alone;
    alone.status_code = 200;
    alone.retries = 3;
    alone.token_source = "provider";
    alone.rate_card_id = "rc";
    EXPECT_EQ(observed_metrics_from_input(alone), std::nullopt);
}

TEST(ContentMetrics, EachMeasurableMemberAloneRecords) {
    // ASSERT_TRUE only returns from the lambda, so each case below is checked on its own; an
    // absent duration is expected as 0.
    const auto check = [](InputMetrics in) {
        const auto out = observed_metrics_from_input(in);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->duration_ms, in.duration_ms.value_or(0));
    };
    InputMetrics m;
    // Even a zero duration or an unrecognized status counts as measured.
    m.duration_ms = 0;
    check(m);
    m = {};
    m.status = "weird";
    check(m);
    m = {};
    m.tokens_in = 1;
    check(m);
    m = {};
    m.tokens_out = 1;
    check(m);
    m = {};
    m.bytes_in = 1;
    check(m);
    m = {};
    m.bytes_out = 1;
    check(m);
}

TEST(ContentMetrics, DurationIsCappedAt32Bits) {
    InputMetrics in;
    in.duration_ms = 5'000'000'000ULL;
    // The duration saturates rather than wraps: 5000000000 modulo 2^32 would be 705032704.
    EXPECT_EQ(observed_metrics_from_input(in)->duration_ms, 4294967295U);
    in.duration_ms = 4294967295ULL;
    EXPECT_EQ(observed_metrics_from_input(in)->duration_ms, 4294967295U);
}

// Either input may be absent; want is the status metrics_status_from must return.
struct StatusCase {
    std::optional<std::string> text;
    std::optional<std::uint32_t> code;
    MetricsStatus want;
};

class ContentMetricsStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ContentMetricsStatus, TextDecidesThenCodeThenError) {
    const auto& c = GetParam();
    EXPECT_EQ(metrics_status_from(c.text, c.code), c.want);
}

// Recognized text wins over the code, so "Success" with 500 is Ok. Text that maps to nothing falls
// back to the code: 200 and 399 give Ok, 400 to 499 ClientError, 500 to 599 ServerError, and 199,
// 600 or 0 give Error. With neither text nor code the result is Error.
INSTANTIATE_TEST_SUITE_P(
    Table, ContentMetricsStatus,
    ::testing::Values(
        StatusCase{"ok", std::nullopt, MetricsStatus::Ok}, StatusCase{"Success", 500, MetricsStatus::Ok},
        StatusCase{"  CLIENT\t", std::nullopt, MetricsStatus::ClientError},
        StatusCase{"client_error", std::nullopt, MetricsStatus::ClientError},
        StatusCase{"server", std::nullopt, MetricsStatus::ServerError},
        StatusCase{"Server_Error", std::nullopt, MetricsStatus::ServerError},
        StatusCase{"timeout", 200, MetricsStatus::Timeout}, StatusCase{"refused", std::nullopt, MetricsStatus::Refused},
        StatusCase{"DENIED", std::nullopt, MetricsStatus::Refused},
        StatusCase{"exception", 200, MetricsStatus::Error}, StatusCase{"error", 200, MetricsStatus::Error},
        // Unicode white space (no-break space, ideographic space, next line) is trimmed.
        StatusCase{"\xC2\xA0ok\xE3\x80\x80\xC2\x85", std::nullopt, MetricsStatus::Ok},
        // White space inside the word is not.
        StatusCase{"o k", 200, MetricsStatus::Ok}, StatusCase{"o k", std::nullopt, MetricsStatus::Error},
        // Only ASCII letters are lowered: a Kelvin sign is no k.
        StatusCase{"o\xE2\x84\xAA", std::nullopt, MetricsStatus::Error},
        StatusCase{"unknown", 199, MetricsStatus::Error}, StatusCase{"unknown", 200, MetricsStatus::Ok},
        StatusCase{std::nullopt, 399, MetricsStatus::Ok}, StatusCase{std::nullopt, 400, MetricsStatus::ClientError},
        StatusCase{std::nullopt, 499, MetricsStatus::ClientError},
        StatusCase{std::nullopt, 500, MetricsStatus::ServerError},
        StatusCase{std::nullopt, 599, MetricsStatus::ServerError}, StatusCase{std::nullopt, 600, MetricsStatus::Error},
        StatusCase{std::nullopt, 0, MetricsStatus::Error}, StatusCase{"", std::nullopt, MetricsStatus::Error},
        StatusCase{std::nullopt, std::nullopt, MetricsStatus::Error}));

TEST(ContentMetrics, TokenSourceOnlyWithTokenCounts) {
    // token_source_from trims and maps provider and provider_reported to ProviderReported; any
    // other text, or none, is Estimated.
    EXPECT_EQ(token_source_from(std::nullopt), TokenSource::Estimated);
    EXPECT_EQ(token_source_from(" Provider "), TokenSource::ProviderReported);
    EXPECT_EQ(token_source_from("provider_reported"), TokenSource::ProviderReported);
    EXPECT_EQ(token_source_from("estimated"), TokenSource::Estimated);
    EXPECT_EQ(token_source_from("vendor"), TokenSource::Estimated);

    InputMetrics in;
    in.bytes_in = 10;
    in.token_source = "provider";
    in.rate_card_id = "rc";
    auto out = observed_metrics_from_input(in);
    // With byte counts but no token counts, token_source and rate_card_id are dropped even when
    // given.
    EXPECT_EQ(out->token_source, std::nullopt);
    EXPECT_EQ(out->rate_card_id, std::nullopt);

    in.tokens_out = 7;
    in.token_source.reset();
    out = observed_metrics_from_input(in);
    EXPECT_EQ(out->token_source, TokenSource::Estimated);  // estimated also without a text
    EXPECT_EQ(out->rate_card_id, "rc");
    EXPECT_EQ(out->tokens_out, 7U);
    EXPECT_EQ(out->bytes_in, 10U);
}

TEST(ContentMetrics, CountsAreCopiedAsGiven) {
    InputMetrics in;
    in.duration_ms = 12;
    in.status = "ok";
    // status_code 70000 is kept though outside the HTTP range, and zero counts stay present rather
    // than being treated as absent; the zero tokens_in also brings in token_source Estimated.
    in.status_code = 70000;
    in.tokens_in = 0;
    in.bytes_out = 4294967295U;
    in.retries = 0;
    ObservedMetrics want;
    want.duration_ms = 12;
    want.status = MetricsStatus::Ok;
    want.status_code = 70000;
    want.tokens_in = 0;
    want.token_source = TokenSource::Estimated;
    want.bytes_out = 4294967295U;
    want.retries = 0;
    EXPECT_EQ(observed_metrics_from_input(in), want);
}

TEST(ContentMetrics, RateCardIdKeepsFirst128ScalarValuesUntrimmed) {
    InputMetrics in;
    in.tokens_in = 1;
    std::string text = " ";
    // The leading blank plus 200 two-byte characters is 201 scalar values. The result keeps the
    // blank and 127 characters, 128 scalars in 255 bytes, with no trimming.
    for (int i = 0; i < 200; ++i) text += "\xC3\xA9";  // é, two bytes each
    in.rate_card_id = text;
    const auto out = observed_metrics_from_input(in);
    std::string want = " ";
    for (int i = 0; i < 127; ++i) want += "\xC3\xA9";
    EXPECT_EQ(out->rate_card_id, want);

    in.rate_card_id = std::string(128, 'x');
    EXPECT_EQ(observed_metrics_from_input(in)->rate_card_id, std::string(128, 'x'));
    // 129 ASCII letters plus a four-byte character are cut to the first 128 letters.
    in.rate_card_id = std::string(129, 'x') + "\xF0\x9F\x98\x80";
    EXPECT_EQ(observed_metrics_from_input(in)->rate_card_id, std::string(128, 'x'));
    // 127 letters plus the four-byte character make exactly 128 scalars though 131 bytes, so only
    // the trailing y goes.
    in.rate_card_id = std::string(127, 'x') + "\xF0\x9F\x98\x80" + "y";
    EXPECT_EQ(observed_metrics_from_input(in)->rate_card_id, std::string(127, 'x') + "\xF0\x9F\x98\x80");
}

}  // namespace
