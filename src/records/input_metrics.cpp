/*
 * Turns a caller's loose metrics into `ObservedMetrics`. `observed_metrics_from_input` returns
 * none unless something measurable was reported. Otherwise it copies the counts, clamps the
 * duration, and classifies status and token source after normalising their texts. A recognised
 * status text wins over the status code, and a rate card id is kept only alongside a token count,
 * cut to a scalar limit.
 */
#include "records/input_metrics.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/ascii_case.hpp"
#include "platform/white_space.hpp"

namespace ozra::records {
namespace {

// A UTF-8 continuation byte has the form 10xxxxxx, so masking the top two bits and comparing with
// 0x80 finds it; lead and ASCII bytes fail the test.
bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The text as it is compared: trimmed of Unicode white space, ASCII letters lowered.
std::string normalised(std::string_view text) {
    return platform::ascii_lower(platform::trim_unicode_white_space(text));
}

std::optional<MetricsStatus> status_from_text(std::string_view text) {
    const std::string t = normalised(text);
    if (t == "ok" || t == "success") return MetricsStatus::Ok;
    if (t == "client" || t == "client_error") return MetricsStatus::ClientError;
    if (t == "server" || t == "server_error") return MetricsStatus::ServerError;
    if (t == "timeout") return MetricsStatus::Timeout;
    if (t == "refused" || t == "denied") return MetricsStatus::Refused;
    if (t == "error" || t == "exception") return MetricsStatus::Error;
    return std::nullopt;
}

// The first `limit` scalar values of valid UTF-8 text, cut at a sequence boundary.
std::string first_scalars(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
        // The cut falls on the lead byte of scalar limit+1, so no sequence is split: with limit 2,
        // "aéb" (é is two bytes) returns "aé", cut at byte 3.
        if (count == limit) return std::string(text.substr(0, i));
        ++count;
    }
    return std::string(text);
}

}  // namespace

MetricsStatus metrics_status_from(const std::optional<std::string>& text, std::optional<std::uint32_t> code) {
    if (text) {
        if (auto status = status_from_text(*text)) return *status;
    }
    if (code) {
        // The code is consulted only when the text is absent or unrecognised: "weird" with 302
        // gives Ok, while 600 or 100 with no known text fall through to Error.
        if (*code >= 200 && *code <= 399) return MetricsStatus::Ok;
        if (*code >= 400 && *code <= 499) return MetricsStatus::ClientError;
        if (*code >= 500 && *code <= 599) return MetricsStatus::ServerError;
    }
    return MetricsStatus::Error;
}

TokenSource token_source_from(const std::optional<std::string>& text) {
    if (text) {
        const std::string t = normalised(*text);
        if (t == "provider" || t == "provider_reported") return TokenSource::ProviderReported;
    }
    return TokenSource::Estimated;
}

std::optional<ObservedMetrics> observed_metrics_from_input(const std::optional<InputMetrics>& input) {
    if (!input) return std::nullopt;
    const InputMetrics& in = *input;
    if (!in.duration_ms && !in.status && !in.tokens_in && !in.tokens_out && !in.bytes_in && !in.bytes_out) {
        return std::nullopt;
    }
    constexpr std::uint64_t kMaxDuration = std::numeric_limits<std::uint32_t>::max();
    ObservedMetrics out;
    // A duration beyond the 32-bit maximum is clamped rather than wrapped; a missing duration,
    // when something else was measured, records 0.
    out.duration_ms = static_cast<std::uint32_t>(in.duration_ms ? std::min(*in.duration_ms, kMaxDuration) : 0);
    out.status = metrics_status_from(in.status, in.status_code);
    out.status_code = in.status_code;
    out.tokens_in = in.tokens_in;
    out.tokens_out = in.tokens_out;
    out.bytes_in = in.bytes_in;
    out.bytes_out = in.bytes_out;
    out.retries = in.retries;
    // Token source and rate card are recorded only with a token count, so metrics without tokens
    // leave both none.
    if (in.tokens_in || in.tokens_out) {
        out.token_source = token_source_from(in.token_source);
        if (in.rate_card_id) out.rate_card_id = first_scalars(*in.rate_card_id, kRateCardIdLimit);
    }
    return out;
}

}  // namespace ozra::records
