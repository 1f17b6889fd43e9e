#pragma once
// The closed enumerations of an action content. The codes are the declaration order; the
// wire names (what JSON carries, hashes and signs) and the display names (what diagnostics
// and verdicts show, never read back) are described below in the same order. A wire name
// that differs by one byte changes every action hash.
#include <cstdint>

#include "json/enumeration.hpp"

namespace ozra::records {

// The coarse verb of an action.
enum class Verb : std::uint8_t { LlmCall, ToolCall, HttpRequest, Payment, DataExport, AccountChange, Delete };

// The structural effect of the taxonomy class an action fell into.
enum class Effect : std::uint8_t { Observe, Mutate, Destroy, TransferOut, Spend, Grant, EffectUnknown };

// Whether an action leaves the machine.
enum class Egress : std::uint8_t { Local, CrossesTrustBoundary, CrossesUnknown };

// How directly an action was observed, from the most direct to not at all.
enum class Observability : std::uint8_t { Wire, Args, Symbol, Blind };

// The verdict on the payment mandate an action presented. No display name: never shown.
enum class MandateVerdict : std::uint8_t { Valid, Invalid, Absent };

// Who signed a receipt: the operator alone, or co-signed by an approver or a quorum.
enum class TrustLevel : std::uint8_t { L0, L1 };

// The place of a receipt in its session's lifecycle. A content without one is an action.
enum class ReceiptKind : std::uint8_t {
    Action,
    Suspended,
    Approved,
    Denied,
    Expired,
    Escalated,
    Completed,
    KeyRotation,
};

// A receipt that must carry a time anchor. Its only value; absence means no demand.
enum class AnchorPolicy : std::uint8_t { Required };

}  // namespace ozra::records

namespace ozra::json {

template <>
inline constexpr auto enumeration<records::Verb> = enum_names(
    "Verb", name("llm_call", "LlmCall"), name("tool_call", "ToolCall"), name("http_request", "HttpRequest"),
    name("payment", "Payment"), name("data_export", "DataExport"), name("account_change", "AccountChange"),
    name("delete", "Delete"));

template <>
inline constexpr auto enumeration<records::Effect> = enum_names(
    "Effect", name("observe", "Observe"), name("mutate", "Mutate"), name("destroy", "Destroy"),
    name("transfer_out", "TransferOut"), name("spend", "Spend"), name("grant", "Grant"),
    name("effect_unknown", "EffectUnknown"));

template <>
inline constexpr auto enumeration<records::Egress> =
    enum_names("Egress", name("local", "Local"), name("crosses_trust_boundary", "CrossesTrustBoundary"),
               name("crosses_unknown", "CrossesUnknown"));

template <>
inline constexpr auto enumeration<records::Observability> = enum_names(
    "Observability", name("wire", "Wire"), name("args", "Args"), name("symbol", "Symbol"), name("blind", "Blind"));

template <>
inline constexpr auto enumeration<records::MandateVerdict> =
    enum_names("MandateVerdict", name("valid"), name("invalid"), name("absent"));

template <>
inline constexpr auto enumeration<records::TrustLevel> = enum_names("TrustLevel", name("L0", "L0"), name("L1", "L1"));

template <>
inline constexpr auto enumeration<records::ReceiptKind> = enum_names(
    "ReceiptKind", name("action", "Action"), name("suspended", "Suspended"), name("approved", "Approved"),
    name("denied", "Denied"), name("expired", "Expired"), name("escalated", "Escalated"),
    name("completed", "Completed"), name("key_rotation", "KeyRotation"));

template <>
inline constexpr auto enumeration<records::AnchorPolicy> = enum_names("AnchorPolicy", name("required"));

}  // namespace ozra::json
