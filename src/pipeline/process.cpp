#include "pipeline/process.hpp"

#include <sodium.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "crypto/blake3_digest.hpp"
#include "keys/approval_queue_key.hpp"
#include "keys/project_keys.hpp"
#include "pipeline/approval_queue.hpp"
#include "pipeline/audit_log.hpp"
#include "pipeline/classified_action.hpp"
#include "pipeline/default_seams.hpp"
#include "pipeline/pipeline_config.hpp"
#include "pipeline/process_action.hpp"
#include "pipeline/process_input.hpp"
#include "pipeline/process_output.hpp"
#include "platform/files.hpp"
#include "platform/path.hpp"
#include "platform/utf8.hpp"
#include "policy/policy_loader.hpp"
#include "protocol/receipt_signer.hpp"

namespace ozra::pipeline {
namespace {

std::unexpected<CallFailure> failure(std::string message) {
    return std::unexpected(CallFailure{false, std::move(message)});
}

// The passphrase is needed once, by the key loader; its bytes are overwritten right after.
void wipe(std::optional<std::string>& secret) {
    if (!secret) return;
    if (!secret->empty()) sodium_memzero(secret->data(), secret->size());
    secret.reset();
}

// The policy parsed last in this process and the BLAKE3 of the bytes it was parsed from:
// the same bytes give the same rules, so they are parsed once. The file is read on every
// call all the same, and any other bytes are parsed afresh.
struct ParsedPolicy {
    std::string digest;
    policy::PolicySet policy;
};

std::mutex g_parsed_policy_mutex;

std::optional<ParsedPolicy>& parsed_policy() {
    static auto* last = new std::optional<ParsedPolicy>();  // never destroyed: outlives every call
    return *last;
}

// ozra.toml: none (its metadata cannot be read) gives no rules, so every action falls to
// the gate's default; otherwise the whole file, as UTF-8 text, through the policy loader.
std::expected<policy::PolicySet, policy::PolicyLoadError> load_policy_file(const std::string& path) {
    auto contents = platform::read_file(path);
    if (!contents) {
        // A missing file (or folder) the open has told already; anything else is told by
        // whether the path's metadata can be read.
        const platform::OsError& error = contents.error();
        if (error.not_found() || error.code == ENOTDIR || !platform::stat_path(path))
            return policy::policy_set_from_rules({});
        return std::unexpected(policy::PolicyLoadError{policy::PolicyLoadError::Kind::Read, error.display()});
    }
    std::string digest = crypto::blake3_hex(contents->bytes);
    {
        std::lock_guard guard(g_parsed_policy_mutex);
        if (const auto& last = parsed_policy(); last && last->digest == digest) return last->policy;
    }
    if (!platform::is_valid_utf8(contents->bytes))
        return std::unexpected(
            policy::PolicyLoadError{policy::PolicyLoadError::Kind::Read, "stream did not contain valid UTF-8"});
    auto parsed = policy::parse_policy(contents->bytes);
    if (!parsed) return parsed;
    std::lock_guard guard(g_parsed_policy_mutex);
    parsed_policy() = ParsedPolicy{std::move(digest), *parsed};
    return parsed;
}

// The reveals of a commit-and-reveal redaction as the answer's sidecar: none when no value
// was committed.
std::optional<protocol::RevealSidecar> sidecar_of(std::vector<protocol::RevealJson>& reveals) {
    if (reveals.empty()) return std::nullopt;
    return protocol::RevealSidecar{std::move(reveals)};
}

ProcessOutput to_output(PipelineOutcome outcome) {
    if (auto* allowed = std::get_if<AllowedOutcome>(&outcome))
        return ProcessOutput{ProcessOutput::Allowed{std::move(allowed->receipt), std::move(allowed->commitment),
                                                    sidecar_of(allowed->reveals)}};
    if (auto* suspended = std::get_if<SuspendedOutcome>(&outcome))
        return ProcessOutput{ProcessOutput::Suspended{std::move(suspended->ticket), std::move(suspended->receipt),
                                                      std::move(suspended->commitment),
                                                      sidecar_of(suspended->reveals)}};
    auto& blocked = std::get<BlockedOutcome>(outcome);
    return ProcessOutput{ProcessOutput::Blocked{std::move(blocked.rule_id), std::move(blocked.reason)}};
}

}  // namespace

std::expected<std::string, CallFailure> process(std::span<const std::uint8_t> process_input_json,
                                                std::string_view project_root) {
    // 1. The input, before any file is touched.
    auto input = parse_process_input(process_input_json);
    if (!input) return std::unexpected(std::move(input.error()));

    // 2. The operator key; the passphrase goes to the loader alone.
    auto key = keys::load_operator_key(project_root, input->key_passphrase ? std::optional<std::string_view>(
                                                                                 *input->key_passphrase)
                                                                           : std::nullopt);
    wipe(input->key_passphrase);
    if (!key) return failure(std::move(key.error().message));

    // 3. The policy.
    const std::string policy_path = platform::join_path(project_root, kPolicyFileName);
    auto policy = load_policy_file(policy_path);
    if (!policy)
        return failure("load policy " + platform::display_path(policy_path) + ": " +
                       policy::fmt_policy_load_error(policy.error()));

    // 4. The project's data folder; what cannot be created there is reported by the steps
    // that need it.
    const std::string data_dir = keys::local_data_path(project_root);
    const bool data_dir_made = platform::create_directories(data_dir).has_value();

    // 5, 6. The audit log (verified, a torn tail cut) and the approval queue (which makes
    // the folder itself, and reports the failure, when it is not made yet).
    auto sink = AuditLogSink::open(platform::join_path(data_dir, kAuditFileName));
    if (!sink) return failure("open audit log: " + sink.error().text());
    auto queue = FileApprovalQueue::open(
        platform::join_path(data_dir, kApprovalsFileName),
        data_dir_made ? FileApprovalQueue::Folder::Exists : FileApprovalQueue::Folder::Make);
    if (!queue) return failure("open approval queue: " + queue.error().text);

    // 7. The configuration. tsa_url has no effect: no time-stamp token is ever requested.
    PipelineConfig config(std::make_unique<protocol::OperatorSigner>(*key),
                          std::make_unique<PolicySetGate>(std::move(*policy)), input->anchor_policy);
    config.approval_queue_key = keys::derive_approval_queue_key(*key);
    config.sink = std::move(*sink);
    config.approval_queue = std::move(*queue);
    if (input->clock_override) config.clock = std::make_unique<FixedClock>(*input->clock_override);

    // 8. Refused only now, after the folders, the audit repair and the queue's folder.
    if (input->anchor_policy == AnchorSetting::Required) return failure(std::string(kAnchorRequiredRefusal));

    // 9. The chains folder; the session opening creates it again and reports a failure.
    std::string chains_dir = platform::join_path(data_dir, kChainsFolderName);
    (void)platform::create_directories(chains_dir);
    config.chains_dir = std::move(chains_dir);

    // 10-12.
    auto pipeline = PipelineConfig::build(std::move(config));
    if (!pipeline) return failure(std::move(pipeline.error()));
    auto outcome = process_action(*pipeline, classify_action(std::move(*input)));
    if (!outcome) return failure("pipeline process: " + outcome.error().text());

    // 13, 14.
    return write_process_outcome_json(to_output(std::move(*outcome)));
}

}  // namespace ozra::pipeline
