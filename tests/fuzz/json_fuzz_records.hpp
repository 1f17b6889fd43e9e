/*
 * Pairs each sample struct with a compile-time description: the enumeration<> specialisations give
 * every enumerator, and each alternative of Surface, its wire name, and the schema<>
 * specialisations list each struct's members with a key and a presence class (required, optional
 * or defaulted). The records nest: Envelope holds Outcome (with Condition), Approver, Guardrail
 * (with Finding and Surface), Suspension (with ContextRef, Policy, Approval and Escalation), Facts
 * and Metrics, while Input reuses Facts and Metrics. Only Metrics and Envelope call
 * refuse_unknown_keys.
 */
#pragma once
// Small records declared on the record layer, shaped like the system's own nested records
// (every presence class, both unknown-key policies, enumerations with and without data,
// lists, JSON values and maps). The native tests and the fuzz harnesses read them.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/record.hpp"

namespace ozra::json::sample {

// Members declared as `Decision decision{}` value-initialise to 0, the first enumerator, so an
// Approver built in code starts as Approved.
enum class Decision : std::uint8_t { Approved, Rejected, Escalated };
// ContextRef requires this member, while Input defaults it to None, the last enumerator, rather
// than to the value-initialised Customer.
enum class Scheme : std::uint8_t { Customer, Langgraph, None };
enum class OnTimeout : std::uint8_t { Deny, Escalate, AutoApprove };
enum class Method : std::uint8_t { Get, Head, Options, Post, Put, Patch, Delete };
enum class Category : std::uint8_t { PromptInjection, Jailbreak, ToolPoisoning };
enum class Severity : std::uint8_t { Suspicious, Malicious };
enum class GateDecision : std::uint8_t { Block, RequireApproval };
enum class PolicyDecision : std::uint8_t { Allow, Block, Redact, RequireApproval };
// Inside ozra::json::sample this Status names the metrics outcome, and Metrics::status uses it.
enum class Status : std::uint8_t { Ok, ClientError, ServerError, Timeout, Refused, Error };
// With one enumerator, Envelope's optional anchor_policy is either absent or this single value.
enum class AnchorPolicy : std::uint8_t { Required };

// Four required members and one optional; the JSON harness also reads a bare array of these
// through std::vector<Approver>.
struct Approver {
    Decision decision{};
    std::string approver_identity;
    std::string reason;
    std::string decided_at;
    std::optional<std::uint32_t> sla_minutes;
};

struct ContextRef {
    Scheme scheme{};
    std::string key;
    std::string hash;
};

struct Policy {
    std::string policy_id;
    std::string policy_hash;
    std::string rule;
};

struct Escalation {
    std::string after;
    std::vector<std::string> to;
};

// Holds the only optional member two levels deep inside Suspension: escalation, itself a record
// whose two members are both required.
struct Approval {
    std::string sla;
    std::string expires_at;
    OnTimeout on_timeout{};
    std::vector<std::string> approver_pubkeys;
    std::optional<Escalation> escalation;
};

// An optional member between required ones.
struct Suspension {
    std::string resume_token_hash;
    ContextRef context_ref;
    std::optional<std::string> tool_binding_hash;
    Policy policy;
    Approval approval;
};

// No required member; every default left out on writing.
struct Facts {
    // Every member here is optional or defaulted, so no key is needed to read a Facts; Input leans
    // on that through its defaulted signal member.
    std::optional<std::string> host;
    std::optional<std::string> path;
    std::optional<std::string> realpath;
    std::optional<Method> method;
    std::vector<std::string> argv_tokens;
    std::optional<std::uint64_t> row_count_estimate;
    // Defaults to false, matching the omit_when_default in schema<Facts>, so a false flag is left
    // out of the written text.
    bool is_payment = false;
    bool is_secret = false;
    std::optional<std::string> mcp_server;
};

// Empty records: as Surface alternatives they carry only their name, while Argument also carries a
// path.
struct ToolDescription {};
struct ToolResult {};
struct Argument {
    std::string path;
};
using Surface = std::variant<ToolDescription, ToolResult, Argument>;

// surface is a required variant member whose wire names come from enumeration<sample::Surface>.
struct Finding {
    Category category{};
    Surface surface;
    std::string pattern_id;
    Severity severity{};
};

struct Guardrail {
    std::vector<Finding> findings;
    GateDecision decision{};
};

struct Condition {
    std::string field;
    std::string op;
    Value value;  // required, null allowed
};

struct Outcome {
    std::string rule_id;
    std::string rule_display;
    std::vector<Condition> matched_conditions;
    PolicyDecision decision_path{};
};

// Refuses unknown keys.
struct Metrics {
    // The schema requires this member despite the initialiser of 0; the initialiser only sets the
    // value of a Metrics built in code.
    std::uint32_t duration_ms = 0;
    Status status{};
    std::optional<std::uint32_t> status_code;
    std::optional<std::uint32_t> tokens_in;
    std::optional<std::uint32_t> tokens_out;
    std::optional<std::string> token_source;
    std::optional<std::string> rate_card_id;
    std::optional<std::uint32_t> bytes_in;
    std::optional<std::uint32_t> bytes_out;
    std::optional<std::uint32_t> retries;
};

// Defaults other than value-initialised, a map of JSON values, a nested defaulted record.
struct Input {
    // Input mixes all three presence classes, and verb is its only required member.
    PolicyDecision verb{};
    std::optional<std::string> domain;
    bool standalone = false;
    // A defaulted map of JSON values, so an absent fields key leaves it empty.
    Object fields;
    // The initialisers of reclassify and scheme repeat the by_default values in schema<Input>;
    // change both together so that a struct built in code equals one read without those keys.
    bool reclassify = true;
    Scheme scheme = Scheme::None;
    Facts signal;
    std::optional<Metrics> metrics;
};

// An envelope around everything above; refuses unknown keys at its own level only.
struct Envelope {
    std::string alg;
    Outcome policy;
    std::optional<Approver> approver_decision;
    std::optional<Guardrail> guardrail;
    std::optional<Suspension> suspension;
    Facts facts;
    std::optional<std::uint64_t> seq;
    std::optional<AnchorPolicy> anchor_policy;
    std::optional<Metrics> metrics;
    // The only defaulted member of Envelope, left out of the written text while it is empty.
    std::vector<std::string> transparency;
};

}  // namespace ozra::json::sample

namespace ozra::json {

// Names pair with enumerators by position, so reordering either list changes which enumerator a
// wire string reads as; the first argument is the enumeration's own name, and some entries give a
// second string beside the wire name.
template <>
inline constexpr auto enumeration<sample::Decision> =
    enum_names("ApproverDecision", name("approved", "Approved"), name("rejected", "Rejected"),
               name("escalated", "Escalated"));
template <>
inline constexpr auto enumeration<sample::Scheme> =
    enum_names("ContextScheme", name("customer"), name("langgraph"), name("none"));
template <>
inline constexpr auto enumeration<sample::OnTimeout> =
    enum_names("OnTimeout", name("deny"), name("escalate"), name("auto_approve"));
// The only enumeration written in capitals; every other one uses lower case with underscores.
template <>
inline constexpr auto enumeration<sample::Method> =
    enum_names("HttpMethod", name("GET"), name("HEAD"), name("OPTIONS"), name("POST"), name("PUT"), name("PATCH"),
               name("DELETE"));
template <>
inline constexpr auto enumeration<sample::Category> =
    enum_names("GuardrailCategory", name("prompt_injection"), name("jailbreak"), name("tool_poisoning"));
template <>
inline constexpr auto enumeration<sample::Severity> =
    enum_names("GuardrailSeverity", name("suspicious"), name("malicious"));
template <>
inline constexpr auto enumeration<sample::GateDecision> =
    enum_names("GuardrailDecision", name("block"), name("require_approval"));
template <>
inline constexpr auto enumeration<sample::PolicyDecision> =
    enum_names("PolicyDecision", name("allow", "Allow"), name("block", "Block"), name("redact", "Redact"),
               name("require_approval", "RequireApproval"));
template <>
inline constexpr auto enumeration<sample::Status> = enum_names(
    "MetricsStatus", name("ok"), name("client_error"), name("server_error"), name("timeout"), name("refused"),
    name("error"));
template <>
inline constexpr auto enumeration<sample::AnchorPolicy> = enum_names("AnchorPolicy", name("required"));
// Names the alternatives of the Surface variant by index: tool_description is index 0 and argument
// is index 2, the one alternative with members.
template <>
inline constexpr auto enumeration<sample::Surface> =
    enum_names("GuardrailSurface", name("tool_description", "ToolDescription"), name("tool_result", "ToolResult"),
               name("argument", "Argument"));

// Each schema takes the record's name, then its members in struct declaration order, each with its
// key and its presence.
template <>
inline constexpr auto schema<sample::Approver> = record<sample::Approver>(
    "ApproverRecord", required("decision", &sample::Approver::decision),
    required("approver_identity", &sample::Approver::approver_identity),
    required("reason", &sample::Approver::reason), required("decided_at", &sample::Approver::decided_at),
    optional("sla_minutes", &sample::Approver::sla_minutes));

template <>
inline constexpr auto schema<sample::ContextRef> =
    record<sample::ContextRef>("ContextRef", required("scheme", &sample::ContextRef::scheme),
                               required("key", &sample::ContextRef::key), required("hash", &sample::ContextRef::hash));

template <>
inline constexpr auto schema<sample::Policy> =
    record<sample::Policy>("SuspensionPolicy", required("policy_id", &sample::Policy::policy_id),
                           required("policy_hash", &sample::Policy::policy_hash), required("rule", &sample::Policy::rule));

template <>
inline constexpr auto schema<sample::Escalation> = record<sample::Escalation>(
    "Escalation", required("after", &sample::Escalation::after), required("to", &sample::Escalation::to));

template <>
inline constexpr auto schema<sample::Approval> = record<sample::Approval>(
    "ApprovalTerms", required("sla", &sample::Approval::sla), required("expires_at", &sample::Approval::expires_at),
    required("on_timeout", &sample::Approval::on_timeout),
    required("approver_pubkeys", &sample::Approval::approver_pubkeys),
    optional("escalation", &sample::Approval::escalation));

// Lists tool_binding_hash between required members, in the same place as in the struct.
template <>
inline constexpr auto schema<sample::Suspension> = record<sample::Suspension>(
    "Suspension", required("resume_token_hash", &sample::Suspension::resume_token_hash),
    required("context_ref", &sample::Suspension::context_ref),
    optional("tool_binding_hash", &sample::Suspension::tool_binding_hash),
    required("policy", &sample::Suspension::policy), required("approval", &sample::Suspension::approval));

// omit_when_default on the three defaulted members leaves them out when they equal their defaults;
// written_form_is_stable then checks that the shorter text reads back to the same record.
template <>
inline constexpr auto schema<sample::Facts> = record<sample::Facts>(
    "SignedObservedFacts", optional("host", &sample::Facts::host), optional("path", &sample::Facts::path),
    optional("realpath", &sample::Facts::realpath), optional("method", &sample::Facts::method),
    defaulted("argv_tokens", &sample::Facts::argv_tokens).omit_when_default(),
    optional("row_count_estimate", &sample::Facts::row_count_estimate),
    defaulted("is_payment", &sample::Facts::is_payment).omit_when_default(),
    defaulted("is_secret", &sample::Facts::is_secret).omit_when_default(),
    optional("mcp_server", &sample::Facts::mcp_server));

template <>
inline constexpr auto schema<sample::Argument> =
    record<sample::Argument>("Argument", required("path", &sample::Argument::path));

template <>
inline constexpr auto schema<sample::Finding> = record<sample::Finding>(
    "GuardrailFindingRecord", required("category", &sample::Finding::category),
    required("surface", &sample::Finding::surface), required("pattern_id", &sample::Finding::pattern_id),
    required("severity", &sample::Finding::severity));

template <>
inline constexpr auto schema<sample::Guardrail> =
    record<sample::Guardrail>("GuardrailRecord", required("findings", &sample::Guardrail::findings),
                              required("decision", &sample::Guardrail::decision));

// value is required, so an object without that key fails to read even though a null value passes.
template <>
inline constexpr auto schema<sample::Condition> =
    record<sample::Condition>("MatchedCondition", required("field", &sample::Condition::field),
                              required("op", &sample::Condition::op), required("value", &sample::Condition::value));

template <>
inline constexpr auto schema<sample::Outcome> = record<sample::Outcome>(
    "PolicyOutcome", required("rule_id", &sample::Outcome::rule_id),
    required("rule_display", &sample::Outcome::rule_display),
    required("matched_conditions", &sample::Outcome::matched_conditions),
    required("decision_path", &sample::Outcome::decision_path));

// refuse_unknown_keys makes any key outside these ten fail the read wherever Metrics sits, inside
// Input as well as inside Envelope.
template <>
inline constexpr auto schema<sample::Metrics> =
    record<sample::Metrics>(
        "ObservedMetrics", required("duration_ms", &sample::Metrics::duration_ms),
        required("status", &sample::Metrics::status), optional("status_code", &sample::Metrics::status_code),
        optional("tokens_in", &sample::Metrics::tokens_in), optional("tokens_out", &sample::Metrics::tokens_out),
        optional("token_source", &sample::Metrics::token_source),
        optional("rate_card_id", &sample::Metrics::rate_card_id), optional("bytes_in", &sample::Metrics::bytes_in),
        optional("bytes_out", &sample::Metrics::bytes_out), optional("retries", &sample::Metrics::retries))
        .refuse_unknown_keys();

// Not marked to refuse unknown keys, unlike its metrics member; by_default supplies the two
// defaults that are not value-initialised.
template <>
inline constexpr auto schema<sample::Input> = record<sample::Input>(
    "ProcessInput", required("verb", &sample::Input::verb), optional("domain", &sample::Input::domain),
    defaulted("standalone", &sample::Input::standalone), defaulted("fields", &sample::Input::fields),
    defaulted("reclassify", &sample::Input::reclassify).by_default(true),
    defaulted("scheme", &sample::Input::scheme).by_default(sample::Scheme::None),
    defaulted("signal", &sample::Input::signal), optional("metrics", &sample::Input::metrics));

// Refuses unknown keys at the top level, while its nested records other than Metrics keep their
// own policy.
template <>
inline constexpr auto schema<sample::Envelope> =
    record<sample::Envelope>(
        "Envelope", required("alg", &sample::Envelope::alg), required("policy", &sample::Envelope::policy),
        optional("approver_decision", &sample::Envelope::approver_decision),
        optional("guardrail", &sample::Envelope::guardrail), optional("suspension", &sample::Envelope::suspension),
        required("facts", &sample::Envelope::facts), optional("seq", &sample::Envelope::seq),
        optional("anchor_policy", &sample::Envelope::anchor_policy), optional("metrics", &sample::Envelope::metrics),
        defaulted("transparency", &sample::Envelope::transparency).omit_when_default())
        .refuse_unknown_keys();

}  // namespace ozra::json
