#pragma once
// What was observed about one action's execution. Nothing decides on these values: they
// are carried, written, hashed and so signed with the content.
#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"

namespace ozra::records {

// The class of an action's outcome.
enum class MetricsStatus : std::uint8_t { Ok, ClientError, ServerError, Timeout, Refused, Error };

// Where token counts come from.
enum class TokenSource : std::uint8_t { ProviderReported, Estimated };

struct ObservedMetrics {
    std::uint32_t duration_ms = 0;
    MetricsStatus status = MetricsStatus::Error;
    std::optional<std::uint32_t> status_code;
    std::optional<std::uint32_t> tokens_in;
    std::optional<std::uint32_t> tokens_out;
    std::optional<TokenSource> token_source;
    std::optional<std::string> rate_card_id;
    std::optional<std::uint32_t> bytes_in;
    std::optional<std::uint32_t> bytes_out;
    std::optional<std::uint32_t> retries;

    friend bool operator==(const ObservedMetrics&, const ObservedMetrics&) = default;
};

}  // namespace ozra::records

namespace ozra::json {

// Neither has display names: both only ever appear by their wire names.
template <>
inline constexpr auto enumeration<records::MetricsStatus> =
    enum_names("MetricsStatus", name("ok"), name("client_error"), name("server_error"), name("timeout"),
               name("refused"), name("error"));

template <>
inline constexpr auto enumeration<records::TokenSource> =
    enum_names("TokenSource", name("provider_reported"), name("estimated"));

// Unknown members are refused: a misspelt count must not vanish from signed metrics.
template <>
inline constexpr auto schema<records::ObservedMetrics> =
    record<records::ObservedMetrics>(
        "ObservedMetrics", required("duration_ms", &records::ObservedMetrics::duration_ms),
        required("status", &records::ObservedMetrics::status),
        optional("status_code", &records::ObservedMetrics::status_code),
        optional("tokens_in", &records::ObservedMetrics::tokens_in),
        optional("tokens_out", &records::ObservedMetrics::tokens_out),
        optional("token_source", &records::ObservedMetrics::token_source),
        optional("rate_card_id", &records::ObservedMetrics::rate_card_id),
        optional("bytes_in", &records::ObservedMetrics::bytes_in),
        optional("bytes_out", &records::ObservedMetrics::bytes_out),
        optional("retries", &records::ObservedMetrics::retries))
        .refuse_unknown_keys();

}  // namespace ozra::json
