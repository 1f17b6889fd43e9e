#pragma once
// The JSON description of one agent action that the host hands to process,
// process_suspend and process_resume.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "pipeline/call_failure.hpp"
#include "records/content_enums.hpp"
#include "records/input_metrics.hpp"
#include "records/redaction.hpp"
#include "records/signal_hints.hpp"

namespace ozra::pipeline {

// Whether a receipt is to carry a time anchor.
enum class AnchorSetting : std::uint8_t { Off, BestEffort, Required };

struct ProcessInput {
    records::Verb verb = records::Verb::LlmCall;
    std::optional<std::string> domain;
    std::optional<std::string> action;
    std::string tool_name;
    std::optional<std::string> target_host;
    std::string workflow;
    std::string account;
    std::optional<std::string> session_id;
    bool standalone = false;
    json::Object fields;
    std::optional<std::string> result_hash;
    std::optional<std::string> error;
    std::vector<std::string> redact_fields;
    records::RedactionMode redact_strategy = records::RedactionMode::Destructive;
    std::optional<std::string> clock_override;
    records::SignalHints signal;
    bool reclassify = true;
    std::optional<std::string> tsa_url;
    AnchorSetting anchor_policy = AnchorSetting::Off;
    std::optional<std::string> key_passphrase;
    std::optional<records::InputMetrics> metrics;
};

// What the process-input reader nests at most: three levels fewer than the general JSON
// reader, because the input's `fields` are carried on into documents that nest them up to
// three levels deeper (a chain line, a cursor's staged receipt, an array of receipts), and
// each of those must stay readable.
inline constexpr int kProcessInputNestingLimit = json::kNestingLimit - 3;

// One whole document: white space may surround it, nothing else may follow. A failure is
// the reader's message with " at line L column C".
std::expected<ProcessInput, json::Error> read_process_input_json(std::span<const std::uint8_t> bytes);

// The same as a call's input: a bad input, "parse ProcessInput: " + the reader's message.
std::expected<ProcessInput, CallFailure> parse_process_input(std::span<const std::uint8_t> bytes);

}  // namespace ozra::pipeline

namespace ozra::json {

template <>
inline constexpr auto enumeration<pipeline::AnchorSetting> =
    enum_names("AnchorSetting", name("off"), name("best_effort"), name("required"));

// Read like any enumeration (a name, or the one-key object form), except that a value of
// another kind is refused as "invalid type: ..., expected variant identifier".
template <>
struct codec<pipeline::AnchorSetting> {
    static Status read(Reader& r, pipeline::AnchorSetting& out);
    static Status read(const Value& v, pipeline::AnchorSetting& out, Source from);
    static void write(Writer& w, pipeline::AnchorSetting value) { w.string(wire_name(value)); }
    static Value to_value(pipeline::AnchorSetting value) { return Value(wire_name(value)); }
};

// Null stands for absence only where a key is optional; a defaulted key must be left out
// to take its default.
template <>
inline constexpr auto schema<pipeline::ProcessInput> = record<pipeline::ProcessInput>(
    "ProcessInput", required("verb", &pipeline::ProcessInput::verb),
    optional("domain", &pipeline::ProcessInput::domain), optional("action", &pipeline::ProcessInput::action),
    required("tool_name", &pipeline::ProcessInput::tool_name),
    optional("target_host", &pipeline::ProcessInput::target_host),
    required("workflow", &pipeline::ProcessInput::workflow), required("account", &pipeline::ProcessInput::account),
    optional("session_id", &pipeline::ProcessInput::session_id),
    defaulted("standalone", &pipeline::ProcessInput::standalone),
    defaulted("fields", &pipeline::ProcessInput::fields),
    optional("result_hash", &pipeline::ProcessInput::result_hash), optional("error", &pipeline::ProcessInput::error),
    defaulted("redact_fields", &pipeline::ProcessInput::redact_fields),
    defaulted("redact_strategy", &pipeline::ProcessInput::redact_strategy),
    optional("clock_override", &pipeline::ProcessInput::clock_override),
    defaulted("signal", &pipeline::ProcessInput::signal),
    defaulted("reclassify", &pipeline::ProcessInput::reclassify).by_default(true),
    optional("tsa_url", &pipeline::ProcessInput::tsa_url),
    defaulted("anchor_policy", &pipeline::ProcessInput::anchor_policy),
    optional("key_passphrase", &pipeline::ProcessInput::key_passphrase),
    optional("metrics", &pipeline::ProcessInput::metrics));

}  // namespace ozra::json
