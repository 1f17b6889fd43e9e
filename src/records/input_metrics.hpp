#pragma once
// The metrics a caller reports with an action, and how they become the content's
// `ObservedMetrics`. The caller's words are loose ("success", "provider", a status code);
// the content carries only the closed classes.
#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"
#include "records/observed_metrics.hpp"

namespace ozra::records {

struct InputMetrics {
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::string> status;
    std::optional<std::uint32_t> status_code;
    std::optional<std::uint32_t> tokens_in;
    std::optional<std::uint32_t> tokens_out;
    std::optional<std::string> token_source;
    std::optional<std::string> rate_card_id;
    std::optional<std::uint32_t> bytes_in;
    std::optional<std::uint32_t> bytes_out;
    std::optional<std::uint32_t> retries;

    friend bool operator==(const InputMetrics&, const InputMetrics&) = default;
};

// The longest rate card id recorded, in Unicode scalar values.
inline constexpr std::size_t kRateCardIdLimit = 128;

// None when nothing measurable was reported: none of duration, status, token counts and
// byte counts (a status code, retries, token source or rate card alone record nothing).
std::optional<ObservedMetrics> observed_metrics_from_input(const std::optional<InputMetrics>& input);

// The outcome class of a status text and code: a recognised text decides, else the code's
// HTTP class, else error. Texts are compared trimmed of Unicode white space, ASCII-lowered.
MetricsStatus metrics_status_from(const std::optional<std::string>& text, std::optional<std::uint32_t> code);

// "provider" and "provider_reported" (compared like status texts) are provider-reported;
// anything else, and no text, is an estimate.
TokenSource token_source_from(const std::optional<std::string>& text);

}  // namespace ozra::records

namespace ozra::json {

// The member `metrics` of a process input: every member optional, other names skipped.
template <>
inline constexpr auto schema<records::InputMetrics> = record<records::InputMetrics>(
    "InputMetrics", optional("duration_ms", &records::InputMetrics::duration_ms),
    optional("status", &records::InputMetrics::status), optional("status_code", &records::InputMetrics::status_code),
    optional("tokens_in", &records::InputMetrics::tokens_in), optional("tokens_out", &records::InputMetrics::tokens_out),
    optional("token_source", &records::InputMetrics::token_source),
    optional("rate_card_id", &records::InputMetrics::rate_card_id),
    optional("bytes_in", &records::InputMetrics::bytes_in), optional("bytes_out", &records::InputMetrics::bytes_out),
    optional("retries", &records::InputMetrics::retries));

}  // namespace ozra::json
