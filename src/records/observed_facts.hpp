#pragma once
// The normalised facts observed about one action, signed inside its classification. Every
// field is left out on writing while it holds its default, so a received text that spells
// out a default hashes exactly like the same text without it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace ozra::records {

// The kind of integration that reported the action.
enum class FactOrigin : std::uint8_t {
    BrowserDriver,
    BrowserForm,
    MessagingSdk,
    PaymentSdk,
    AgentProtocol,
    StorageSdk,
    Sdk,
    Proxy,
};

// The capture path through which a destructive operation was observed.
enum class ObservedVia : std::uint8_t { FsHook, ObjectSdk, SqlProxy, IacTool, HttpDelete };

enum class HttpMethod : std::uint8_t { Get, Head, Options, Post, Put, Patch, Delete };

struct SignedObservedFacts {
    std::optional<std::string> host;
    std::optional<std::string> path;
    std::optional<std::string> realpath;
    std::optional<HttpMethod> method;
    std::vector<std::string> argv_tokens;
    std::optional<std::uint64_t> row_count_estimate;  // 0 is a value
    bool is_payment = false;
    bool is_secret = false;
    bool is_identity_change = false;
    bool is_model_call = false;
    bool effect_destructive = false;
    bool is_local_compute = false;
    std::optional<FactOrigin> origin;
    std::optional<ObservedVia> observed_via;
    bool has_file_body = false;
    std::optional<std::string> mcp_server;

    friend bool operator==(const SignedObservedFacts&, const SignedObservedFacts&) = default;
};

}  // namespace ozra::records

namespace ozra::json {

template <>
inline constexpr auto enumeration<records::FactOrigin> =
    enum_names("FactOrigin", name("browser_driver"), name("browser_form"), name("messaging_sdk"), name("payment_sdk"),
               name("agent_protocol"), name("storage_sdk"), name("sdk"), name("proxy"));

template <>
inline constexpr auto enumeration<records::ObservedVia> = enum_names(
    "ObservedVia", name("fs_hook"), name("object_sdk"), name("sql_proxy"), name("iac_tool"), name("http_delete"));

template <>
inline constexpr auto enumeration<records::HttpMethod> =
    enum_names("HttpMethod", name("GET"), name("HEAD"), name("OPTIONS"), name("POST"), name("PUT"), name("PATCH"),
               name("DELETE"));

// No field is required and every field is left out while it holds its default: a false
// flag, an empty token list and a none are never written, so they never reach the hash.
template <>
inline constexpr auto schema<records::SignedObservedFacts> = record<records::SignedObservedFacts>(
    "SignedObservedFacts",
    optional("host", &records::SignedObservedFacts::host),
    optional("path", &records::SignedObservedFacts::path),
    optional("realpath", &records::SignedObservedFacts::realpath),
    optional("method", &records::SignedObservedFacts::method),
    defaulted("argv_tokens", &records::SignedObservedFacts::argv_tokens).omit_when_default(),
    optional("row_count_estimate", &records::SignedObservedFacts::row_count_estimate),
    defaulted("is_payment", &records::SignedObservedFacts::is_payment).omit_when_default(),
    defaulted("is_secret", &records::SignedObservedFacts::is_secret).omit_when_default(),
    defaulted("is_identity_change", &records::SignedObservedFacts::is_identity_change).omit_when_default(),
    defaulted("is_model_call", &records::SignedObservedFacts::is_model_call).omit_when_default(),
    defaulted("effect_destructive", &records::SignedObservedFacts::effect_destructive).omit_when_default(),
    defaulted("is_local_compute", &records::SignedObservedFacts::is_local_compute).omit_when_default(),
    optional("origin", &records::SignedObservedFacts::origin),
    optional("observed_via", &records::SignedObservedFacts::observed_via),
    defaulted("has_file_body", &records::SignedObservedFacts::has_file_body).omit_when_default(),
    optional("mcp_server", &records::SignedObservedFacts::mcp_server));

}  // namespace ozra::json
