#pragma once
// `process`: one agent action end to end. Everything is opened afresh from the project
// root (operator key, ozra.toml, the audit log, the approval queue, the chains folder),
// the pipeline is built, the action classified and run, and the outcome returned as the
// compact ProcessOutput JSON. All state lives in the project's files.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "pipeline/call_failure.hpp"

namespace ozra::pipeline {

inline constexpr std::string_view kPolicyFileName = "ozra.toml";
inline constexpr std::string_view kAuditFileName = "audit.jsonl";
inline constexpr std::string_view kApprovalsFileName = "approvals.jsonl";
inline constexpr std::string_view kChainsFolderName = "chains";
inline constexpr std::string_view kAnchorRequiredRefusal =
    "anchor_policy=required needs the `tsa-net` feature (this build links no TSA client)";

std::expected<std::string, CallFailure> process(std::span<const std::uint8_t> process_input_json,
                                                std::string_view project_root);

}  // namespace ozra::pipeline
