#pragma once
// The classification step of the process family: one parsed process input turned into
// what the pipeline, the suspension and the resumption work from. It normalises the
// signal hints into signed facts, classifies them under the built-in taxonomy, resolves
// the fine catalog action and its typed fields, chooses the verb to sign and derives the
// signed metrics. It cannot fail.
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "pipeline/process_input.hpp"
#include "records/action_detail.hpp"
#include "records/content_enums.hpp"
#include "records/ert.hpp"
#include "records/observed_metrics.hpp"
#include "records/redaction.hpp"

namespace ozra::pipeline {

struct ClassifiedAction {
    std::optional<records::Ert> ert;
    std::string tool_name;
    std::string workflow;
    std::string account;
    json::Object fields;
    std::vector<std::string> redact_fields;
    std::optional<std::string> domain;
    std::optional<std::string> action;
    std::optional<std::string> tool_description;
    std::optional<std::string> tool_result;
    std::optional<std::string> target_host;
    std::optional<std::string> session_id;
    std::optional<std::string> result_hash;
    std::optional<std::string> error;
    std::optional<records::ObservedMetrics> metrics;
    bool standalone = false;
    records::RedactionMode redact_strategy = records::RedactionMode::Destructive;
    records::Verb verb = records::Verb::ToolCall;
};

ClassifiedAction classify_action(ProcessInput input);

// The action detail signed for a classified action: `fields` in place of the action's own
// (the pipeline signs its redacted copy) and no mandate, which no process input carries.
// Everything else it takes is moved out of `action` but the workflow and account, which are
// copied: a caller may still address an approval with them.
records::ActionDetail action_detail(ClassifiedAction&& action, json::Object fields);

}  // namespace ozra::pipeline
