#pragma once
// The raw hints a caller reports about one action. Every hint is optional, and a flag is
// three-valued: an absent flag may still be implied by the action's verb, an explicit
// false may not. Texts are kept exactly as given; classification interprets them.
#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"

namespace ozra::records {

struct SignalHints {
    std::optional<std::string> surface;
    std::optional<std::string> mcp_server;
    std::optional<std::string> path;
    std::optional<std::string> method;
    std::optional<std::string> fs_path;
    std::optional<std::string> origin;
    std::optional<std::string> observed_via;
    std::optional<std::string> effect;
    std::optional<bool> has_file_body;
    std::optional<bool> is_payment;
    std::optional<bool> is_secret;
    std::optional<std::uint64_t> row_count_estimate;
    std::optional<bool> is_identity_change;
    std::optional<bool> is_model_call;
    std::optional<std::string> body;

    friend bool operator==(const SignalHints&, const SignalHints&) = default;
};

}  // namespace ozra::records

namespace ozra::json {

// Read only: nothing writes hints back out. Every hint is optional, so {} and [] are
// complete, and an array form may stop after any element.
template <>
inline constexpr auto schema<records::SignalHints> = record<records::SignalHints>(
    "SignalHints",
    optional("surface", &records::SignalHints::surface),
    optional("mcp_server", &records::SignalHints::mcp_server),
    optional("path", &records::SignalHints::path),
    optional("method", &records::SignalHints::method),
    optional("fs_path", &records::SignalHints::fs_path),
    optional("origin", &records::SignalHints::origin),
    optional("observed_via", &records::SignalHints::observed_via),
    optional("effect", &records::SignalHints::effect),
    optional("has_file_body", &records::SignalHints::has_file_body),
    optional("is_payment", &records::SignalHints::is_payment),
    optional("is_secret", &records::SignalHints::is_secret),
    optional("row_count_estimate", &records::SignalHints::row_count_estimate),
    optional("is_identity_change", &records::SignalHints::is_identity_change),
    optional("is_model_call", &records::SignalHints::is_model_call),
    optional("body", &records::SignalHints::body));

}  // namespace ozra::json
