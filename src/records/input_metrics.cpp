#include "records/input_metrics.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <utility>

namespace ozra::records {
namespace {

// The code point of the UTF-8 sequence starting at `i`, and its length. A malformed
// sequence reads as one byte that is no white space, so it is never trimmed.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) -> int {
        if (i + k >= s.size()) return -1;
        const auto b = static_cast<unsigned char>(s[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) return {b0, 1};
    if ((b0 & 0xE0) == 0xC0) {
        const int c1 = cont(1);
        if (c1 >= 0) return {static_cast<char32_t>(((b0 & 0x1F) << 6) | c1), 2};
    } else if ((b0 & 0xF0) == 0xE0) {
        const int c1 = cont(1), c2 = cont(2);
        if (c1 >= 0 && c2 >= 0) return {static_cast<char32_t>(((b0 & 0x0F) << 12) | (c1 << 6) | c2), 3};
    } else if ((b0 & 0xF8) == 0xF0) {
        const int c1 = cont(1), c2 = cont(2), c3 = cont(3);
        if (c1 >= 0 && c2 >= 0 && c3 >= 0)
            return {static_cast<char32_t>(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3), 4};
    }
    return {0xFFFD, 1};
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The text with leading and trailing white space removed and ASCII letters lowered.
std::string normalised(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto [c, n] = decode_at(text, begin);
        if (!is_white_space(c)) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;  // back to the lead byte of the last sequence
        while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        const auto [c, n] = decode_at(text, start);
        if (start + n != end || !is_white_space(c)) break;
        end = start;
    }
    std::string out(text.substr(begin, end - begin));
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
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
    out.duration_ms = static_cast<std::uint32_t>(in.duration_ms ? std::min(*in.duration_ms, kMaxDuration) : 0);
    out.status = metrics_status_from(in.status, in.status_code);
    out.status_code = in.status_code;
    out.tokens_in = in.tokens_in;
    out.tokens_out = in.tokens_out;
    out.bytes_in = in.bytes_in;
    out.bytes_out = in.bytes_out;
    out.retries = in.retries;
    if (in.tokens_in || in.tokens_out) {
        out.token_source = token_source_from(in.token_source);
        if (in.rate_card_id) out.rate_card_id = first_scalars(*in.rate_card_id, kRateCardIdLimit);
    }
    return out;
}

}  // namespace ozra::records
