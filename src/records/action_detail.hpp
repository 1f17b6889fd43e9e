#pragma once
// What the agent did: the coarse verb, its place in the action catalog, the tool, host,
// workflow and account involved, the action's named values, and where the system found
// them, its classification and its payment mandate.
#include <optional>
#include <string>

#include "json/record.hpp"
#include "json/value.hpp"
#include "records/content_enums.hpp"
#include "records/ert.hpp"
#include "records/mandate_binding.hpp"

namespace ozra::records {

struct ActionDetail {
    Verb verb = Verb::ToolCall;
    std::optional<std::string> domain;
    std::optional<std::string> action;
    std::optional<Ert> ert;
    std::optional<MandateBinding> mandate;
    std::string tool_name;
    std::optional<std::string> target_host;
    std::string workflow;
    std::string account;
    // Insertion-ordered; a name read twice keeps its first place and its last value.
    json::Object fields;
    std::optional<std::string> result_hash;
    std::optional<std::string> error;

    friend bool operator==(const ActionDetail&, const ActionDetail&) = default;
};

}  // namespace ozra::records

namespace ozra::json {

template <>
inline constexpr auto schema<records::ActionDetail> = record<records::ActionDetail>(
    "ActionDetail", required("verb", &records::ActionDetail::verb),
    optional("domain", &records::ActionDetail::domain), optional("action", &records::ActionDetail::action),
    optional("ert", &records::ActionDetail::ert), optional("mandate", &records::ActionDetail::mandate),
    required("tool_name", &records::ActionDetail::tool_name),
    optional("target_host", &records::ActionDetail::target_host),
    required("workflow", &records::ActionDetail::workflow), required("account", &records::ActionDetail::account),
    required("fields", &records::ActionDetail::fields),
    optional("result_hash", &records::ActionDetail::result_hash), optional("error", &records::ActionDetail::error));

}  // namespace ozra::json
