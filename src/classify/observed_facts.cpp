/*
 * Parses hint texts into enums through fixed name tables and folds a FactInputs record into
 * SignedObservedFacts. Each parse function scans its table with a trimmed, ASCII-case-insensitive
 * whole-string comparison and returns the first match or a fallback. observed_facts_from_hints
 * lowercases the host and tokenizes argument text only for surfaces that capture arguments. It
 * derives the payment, model-call, destructive and local-compute flags from the reported hints
 * together with the origin, method and observed_via.
 */
#include "classify/observed_facts.hpp"

#include <array>
#include <utility>

#include "platform/ascii_case.hpp"
#include "platform/white_space.hpp"

namespace ozra::classify {

namespace {

using records::FactOrigin;
using records::HttpMethod;
using records::ObservedVia;

// A hint text is compared trimmed and without regard to ASCII case (the names are all one
// case), in place rather than on a folded copy.
template <class E, std::size_t N>
std::optional<E> lookup(std::string_view text, const std::array<std::pair<std::string_view, E>, N>& names) {
    // Only the ends are trimmed, so " Proxy " matches proxy while "payment sdk" still matches
    // nothing.
    const std::string_view key = platform::trim_unicode_white_space(text);
    for (const auto& [name, value] : names)
        if (platform::ascii_iequals(key, name)) return value;
    return std::nullopt;
}

// Matching is whole-string, so order here does not matter: payment_sdk never matches the sdk
// entry.
constexpr std::array<std::pair<std::string_view, FactOrigin>, 8> kOrigins{{
    {"browser_driver", FactOrigin::BrowserDriver},
    {"browser_form", FactOrigin::BrowserForm},
    {"messaging_sdk", FactOrigin::MessagingSdk},
    {"payment_sdk", FactOrigin::PaymentSdk},
    {"agent_protocol", FactOrigin::AgentProtocol},
    {"storage_sdk", FactOrigin::StorageSdk},
    {"sdk", FactOrigin::Sdk},
    {"proxy", FactOrigin::Proxy},
}};

// Any value recognised here, fs_hook included, makes the facts effect_destructive.
constexpr std::array<std::pair<std::string_view, ObservedVia>, 5> kObservedVia{{
    {"fs_hook", ObservedVia::FsHook},
    {"object_sdk", ObservedVia::ObjectSdk},
    {"sql_proxy", ObservedVia::SqlProxy},
    {"iac_tool", ObservedVia::IacTool},
    {"http_delete", ObservedVia::HttpDelete},
}};

constexpr std::array<std::pair<std::string_view, EffectHint>, 4> kEffects{{
    {"read_only", EffectHint::ReadOnly},
    {"mutating", EffectHint::Mutating},
    {"destructive", EffectHint::Destructive},
    {"unknown", EffectHint::Unknown},
}};

// Of these, only process_monitor and sql_proxy lead to argv tokens; unrecognised text becomes
// Other.
constexpr std::array<std::pair<std::string_view, CaptureSurface>, 7> kSurfaces{{
    {"http_proxy", CaptureSurface::HttpProxy},
    {"mcp_proxy", CaptureSurface::McpProxy},
    {"decorator", CaptureSurface::Decorator},
    {"sdk_wrap", CaptureSurface::SdkWrap},
    {"browser_hook", CaptureSurface::BrowserHook},
    {"process_monitor", CaptureSurface::ProcessMonitor},
    {"sql_proxy", CaptureSurface::SqlProxy},
}};

constexpr std::array<std::pair<std::string_view, HttpMethod>, 7> kMethods{{
    {"GET", HttpMethod::Get},
    {"HEAD", HttpMethod::Head},
    {"OPTIONS", HttpMethod::Options},
    {"POST", HttpMethod::Post},
    {"PUT", HttpMethod::Put},
    {"PATCH", HttpMethod::Patch},
    {"DELETE", HttpMethod::Delete},
}};

bool is_ascii_alnum(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool captures_arguments(CaptureSurface s) noexcept {
    return s == CaptureSurface::ProcessMonitor || s == CaptureSurface::SqlProxy;
}

}  // namespace

std::optional<FactOrigin> parse_origin_hint(std::string_view text) { return lookup(text, kOrigins); }

std::optional<ObservedVia> parse_observed_via_hint(std::string_view text) { return lookup(text, kObservedVia); }

// Unrecognised text becomes Unknown, the same as an explicit unknown, so the two cannot be told
// apart afterwards.
EffectHint parse_effect_hint(std::string_view text) { return lookup(text, kEffects).value_or(EffectHint::Unknown); }

CaptureSurface parse_capture_surface(std::string_view text) {
    return lookup(text, kSurfaces).value_or(CaptureSurface::Other);
}

std::optional<HttpMethod> parse_method_hint(std::string_view text, bool trim) {
    const std::string_view key = trim ? platform::trim_unicode_white_space(text) : text;
    for (const auto& [name, value] : kMethods)
        if (platform::ascii_iequals(key, name)) return value;
    return std::nullopt;
}

// Example with "rm -rf /tmp" and at = 0: the calls return "rm" (at 2), "rf" (at 6), "tmp" (at 11),
// then none.
std::optional<std::string> next_alnum_token(std::string_view text, std::size_t& at) {
    // Bytes of multi-byte UTF-8 sequences are never ASCII letters or digits, so walking
    // bytes separates at every non-ASCII character exactly as walking characters would.
    while (at < text.size() && !is_ascii_alnum(text[at])) ++at;
    // Separators run to the end: at is left at text.size(), so every further call also returns
    // none.
    if (at == text.size()) return std::nullopt;
    const std::size_t start = at;
    while (at < text.size() && is_ascii_alnum(text[at])) ++at;
    return platform::ascii_lower(text.substr(start, at - start));
}

records::SignedObservedFacts observed_facts_from_hints(FactInputs in) {
    records::SignedObservedFacts facts;
    // A host of only white space stays present as an empty string, which still rules out
    // is_local_compute.
    if (in.host) facts.host = platform::ascii_lower(platform::trim_unicode_white_space(*in.host));
    facts.path = std::move(in.path);
    facts.realpath = std::move(in.realpath);
    facts.method = in.method;
    // Argument text from any other surface is ignored, leaving argv_tokens empty.
    if (captures_arguments(in.surface) && in.argv_text) {
        std::size_t at = 0;
        while (auto token = next_alnum_token(*in.argv_text, at)) facts.argv_tokens.push_back(std::move(*token));
    }
    facts.row_count_estimate = in.row_count_estimate;
    // An explicit false does not override a PaymentSdk origin; the same holds for AgentProtocol
    // and is_model_call below.
    facts.is_payment = in.is_payment.value_or(false) || in.origin == FactOrigin::PaymentSdk;
    facts.is_secret = in.is_secret.value_or(false);
    facts.is_identity_change = in.is_identity_change.value_or(false);
    facts.is_model_call = in.is_model_call.value_or(false) || in.origin == FactOrigin::AgentProtocol;
    // A DELETE method or any observed_via counts as destructive even when the effect hint says
    // read_only.
    facts.effect_destructive =
        in.effect == EffectHint::Destructive || in.method == HttpMethod::Delete || in.observed_via.has_value();
    const bool touches_something = captures_arguments(in.surface) || in.effect == EffectHint::ReadOnly ||
                                   in.effect == EffectHint::Mutating || facts.realpath.has_value() ||
                                   facts.row_count_estimate.has_value();
    // Example: realpath /tmp/x with no host, no method and effect Unknown gives true; adding
    // method GET, or effect Destructive, gives false.
    facts.is_local_compute = !facts.host && !facts.effect_destructive && !facts.method && touches_something;
    facts.origin = in.origin;
    facts.observed_via = in.observed_via;
    facts.has_file_body = in.has_file_body.value_or(false);
    facts.mcp_server = std::move(in.mcp_server);
    return facts;
}

}  // namespace ozra::classify
