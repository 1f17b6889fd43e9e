#pragma once
// From a caller's raw hints about one action to the closed set of facts that the taxonomy
// classifies and a receipt signs. Nothing here fails: a hint that is not recognised is
// dropped (it becomes unknown or absent).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/observed_facts.hpp"

namespace ozra::classify {

// What the caller says the action does to its target.
enum class EffectHint : std::uint8_t { ReadOnly, Mutating, Destructive, Unknown };

// Where the action was captured.
enum class CaptureSurface : std::uint8_t {
    HttpProxy,
    McpProxy,
    Decorator,
    SdkWrap,
    BrowserHook,
    ProcessMonitor,
    SqlProxy,
    Other,
};

// Hint texts are trimmed of Unicode white space, ASCII-lowered and compared exactly with
// the names (fs_hook, payment_sdk, read_only, process_monitor, ...). No match is unknown
// (none) or, for the surface, Other.
std::optional<records::FactOrigin> parse_origin_hint(std::string_view text);
std::optional<records::ObservedVia> parse_observed_via_hint(std::string_view text);
EffectHint parse_effect_hint(std::string_view text);
CaptureSurface parse_capture_surface(std::string_view text);

// The method named exactly, after ASCII upper-casing and, when `trim` is set, trimming
// of Unicode white space; anything else is no method.
std::optional<records::HttpMethod> parse_method_hint(std::string_view text, bool trim);

// The normaliser's input: hints already parsed, flags three-valued (none = not reported).
struct FactInputs {
    std::optional<std::string> host;
    std::optional<std::string> path;
    std::optional<std::string> realpath;
    std::optional<std::string> mcp_server;
    std::optional<std::string> argv_text;
    std::optional<std::uint64_t> row_count_estimate;
    std::optional<records::HttpMethod> method;
    std::optional<records::FactOrigin> origin;
    std::optional<records::ObservedVia> observed_via;
    EffectHint effect = EffectHint::Unknown;
    CaptureSurface surface = CaptureSurface::Other;
    std::optional<bool> is_payment;
    std::optional<bool> is_secret;
    std::optional<bool> is_identity_change;
    std::optional<bool> is_model_call;
    std::optional<bool> has_file_body;
};

records::SignedObservedFacts observed_facts_from_hints(FactInputs inputs);

// One step of the argument tokenizer: the next maximal run of ASCII letters and digits at
// or after `at`, ASCII-lowered, with `at` moved past it; none at the end of the text.
// Every other byte (any non-ASCII character included) separates tokens.
std::optional<std::string> next_alnum_token(std::string_view text, std::size_t& at);

}  // namespace ozra::classify
