#pragma once
// The block a suspended receipt carries: it binds the paused action to its resume token,
// the caller's saved context, optionally a tool version, the policy that paused it and
// the approval terms. Only the token digest and the context reference are ever checked.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "platform/os_error.hpp"
#include "records/approval_terms.hpp"

namespace ozra::records {

enum class ContextScheme : std::uint8_t { Customer, Langgraph, None };

struct ContextRef {
    ContextScheme scheme = ContextScheme::Customer;
    std::string key;   // the session id, as the caller stores the context under it
    std::string hash;  // BLAKE3 of the context blob, 64 lowercase hex digits

    friend bool operator==(const ContextRef&, const ContextRef&) = default;
};

struct SuspensionPolicy {
    std::string policy_id;
    std::string policy_hash;
    std::string rule;

    friend bool operator==(const SuspensionPolicy&, const SuspensionPolicy&) = default;
};

struct Suspension {
    std::string resume_token_hash;
    ContextRef context_ref;
    std::optional<std::string> tool_binding_hash;
    SuspensionPolicy policy;
    ApprovalTerms approval;

    friend bool operator==(const Suspension&, const Suspension&) = default;
};

// ---- Filling a block ----

// The caller's word for the context scheme: exactly "none" or "langgraph" name those;
// every other text ("customer", "", "None", ...) is a customer checkpoint.
ContextScheme context_scheme_from_word(std::string_view word) noexcept;

// A fresh resume token, "rt_" and 32 lowercase hex digits of operating-system randomness,
// with the digest that the block keeps of it. The token itself is stored nowhere.
struct ResumeToken {
    std::string token;
    std::string hash;
};
// Fails with the random source's error.
std::expected<ResumeToken, platform::OsError> mint_resume_token();

// ---- Checking a block at resumption ----

inline constexpr std::string_view resume_token_mismatch =
    "resume token does not match the suspension's resume_token_hash";
inline constexpr std::string_view context_lost_prefix =
    "residency check failed: context lost (fail closed, terminal denied:context_lost): ";

// Whether the presented token is the one the block was made for: the recorded digest
// must be exactly 64 lowercase hex digits and equal the token's digest byte for byte.
bool resume_token_matches(std::string_view resume_token_hash, std::string_view token);

// Whether the presented context blob (zero bytes counting as no blob) is the one the
// reference pins; on a loss, the text that says why (shown behind `context_lost_prefix`).
std::optional<std::string> context_loss(const ContextRef& ref, std::span<const std::uint8_t> blob);

}  // namespace ozra::records

namespace ozra::json {

template <>
inline constexpr auto enumeration<records::ContextScheme> =
    enum_names("ContextScheme", name("customer"), name("langgraph"), name("none"));

template <>
inline constexpr auto schema<records::ContextRef> = record<records::ContextRef>(
    "ContextRef", required("scheme", &records::ContextRef::scheme), required("key", &records::ContextRef::key),
    required("hash", &records::ContextRef::hash));

template <>
inline constexpr auto schema<records::SuspensionPolicy> =
    record<records::SuspensionPolicy>("SuspensionPolicy", required("policy_id", &records::SuspensionPolicy::policy_id),
                                      required("policy_hash", &records::SuspensionPolicy::policy_hash),
                                      required("rule", &records::SuspensionPolicy::rule));

// The optional tool binding stands between required members: an array form that stops
// after the context reference reports the policy's place (3), not its own length.
template <>
inline constexpr auto schema<records::Suspension> =
    record<records::Suspension>("Suspension", required("resume_token_hash", &records::Suspension::resume_token_hash),
                                required("context_ref", &records::Suspension::context_ref),
                                optional("tool_binding_hash", &records::Suspension::tool_binding_hash),
                                required("policy", &records::Suspension::policy),
                                required("approval", &records::Suspension::approval));

}  // namespace ozra::json
