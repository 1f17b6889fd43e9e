/*
 * Builds and appends a `suspended` receipt for one described action. suspend_action checks the
 * request, loads the operator key, mints the resume token and fills the suspension envelope, then
 * locks the session chain and places the new content after its last receipt. The link is signed
 * with the identity key and checked with the chain's verifier before anything is written. It is
 * then appended through the writable cursor and remembered, so the chain index keeps up with it.
 * write_suspend_result_json renders the returned fields for the caller.
 */
#include "pipeline/suspension_link.hpp"

#include <utility>

#include "crypto/blake3_digest.hpp"
#include "json/writer.hpp"
#include "keys/project_keys.hpp"
#include "pipeline/chain_commit.hpp"
#include "pipeline/chain_file.hpp"
#include "pipeline/chain_line_bounds.hpp"
#include "pipeline/classified_action.hpp"
#include "pipeline/process_input.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/path.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/domain_tags.hpp"
#include "protocol/receipt_signing.hpp"
#include "records/suspension.hpp"

namespace ozra::pipeline {
namespace {

// A context blob that its scheme could never be resumed with: none pins the empty blob,
// the other schemes need one.
std::optional<std::string> unusable_context(records::ContextScheme scheme, std::span<const std::uint8_t> blob) {
    // Scheme none accepts only the empty blob, so a three-byte blob with scheme none is refused
    // here.
    if (scheme == records::ContextScheme::None) {
        if (!blob.empty()) return std::string("context_blob: scheme none needs an empty blob");
        return std::nullopt;
    }
    // Any other scheme accepts every non-empty blob; only the empty one is refused, and every
    // scheme but Langgraph is named "customer" in the text.
    if (!blob.empty()) return std::nullopt;
    const std::string_view name = scheme == records::ContextScheme::Langgraph ? "langgraph" : "customer";
    return "context_blob: scheme " + std::string(name) + " needs a non-empty blob";
}

// BLAKE3 of ozra.toml's raw bytes; of nothing when the file's metadata cannot be read.
std::expected<std::string, std::string> policy_file_hash(std::string_view root) {
    const std::string path = platform::join_path(root, "ozra.toml");
    // When ozra.toml cannot be stat'ed, the hash is that of zero bytes, so the policy still gets a
    // hash; a file that stats but fails to read is an error.
    if (!platform::stat_path(path)) return crypto::blake3_hex(std::string_view{});
    auto bytes = platform::read_file(path);
    if (!bytes) return std::unexpected("read policy: " + bytes.error().display());
    return crypto::blake3_hex(bytes->bytes);
}

}  // namespace

LifecycleResult<SuspendResult> suspend_action(const SuspendRequest& request) {
    auto input = parse_process_input(request.process_input_json);
    if (!input) return std::unexpected(std::move(input.error()));
    // This check and the context check below come before any key is loaded or folder made.
    if (!platform::is_rfc3339_utc_seconds(request.expires_at)) {
        return lifecycle_error("expires_at must be RFC 3339 UTC of the form YYYY-MM-DDTHH:MM:SSZ, got `" +
                               std::string(request.expires_at) + "`");
    }
    const records::ContextScheme scheme = records::context_scheme_from_word(request.context_scheme);
    if (auto refused = unusable_context(scheme, request.context_blob))
        return lifecycle_error(std::move(*refused));

    // The passphrase comes from the parsed process input; this key's public half becomes the
    // content's agent_identity.
    auto operator_key = keys::load_operator_key(request.root, input->key_passphrase);
    if (!operator_key) return lifecycle_error(std::move(operator_key.error().message));

    // The chains folder is made before the session's chain is locked inside it.
    const std::string chains_dir = chains_dir_of(request.root);
    if (auto made = platform::create_own_directory(chains_dir); !made)
        return lifecycle_error("create chains dir: " + made.error().display());

    // The override is copied out because `input` is moved into classify_action on the next line.
    std::optional<std::string> clock_override = input->clock_override;
    ClassifiedAction action = classify_action(std::move(*input));

    // Only token->hash enters the suspension; the token itself reaches the caller through the
    // result and is written nowhere here.
    auto token = records::mint_resume_token();
    if (!token) {
        return lifecycle_error("mint resume token: OS entropy unavailable for resume-token mint: " +
                               token.error().display());
    }

    records::Suspension suspension;
    suspension.resume_token_hash = token->hash;
    // The blob is bound by its BLAKE3 hex, not kept.
    suspension.context_ref = {scheme, std::string(request.session_id), crypto::blake3_hex(request.context_blob)};
    if (request.tool_version_hash) suspension.tool_binding_hash = std::string(*request.tool_version_hash);
    auto policy_hash = policy_file_hash(request.root);
    if (!policy_hash) return lifecycle_error(std::move(policy_hash.error()));
    // The rule display is the verb's display name followed by " gate".
    suspension.policy = {"local", std::move(*policy_hash), std::string(json::display_name(action.verb)) + " gate"};
    suspension.approval.sla = std::string(request.sla);
    suspension.approval.expires_at = std::string(request.expires_at);
    suspension.approval.on_timeout = records::on_timeout_from_word(request.on_timeout);

    // Only the last receipt is needed, since the new content is chained after it.
    auto locked = lock_and_read_chain(chains_dir, request.session_id, ChainParts::Last, ChainUse::Extend);
    if (!locked) return lifecycle_error(std::move(locked.error()));
    VerifiedChain& chain = locked->chain;

    records::ActionContent content;
    content.action_version = std::string(protocol::ACTION_VERSION);
    // With a clock override the capture time is reproducible; otherwise it is read from the clock.
    content.captured_at = clock_override ? *clock_override : platform::now_rfc3339();
    content.agent_identity = operator_key->public_key_b64();
    // The fields are moved out before `action` is moved, so the call does not depend on argument
    // evaluation order.
    json::Object fields = std::move(action.fields);
    content.action = action_detail(std::move(action), std::move(fields));
    content.policy.rule_id = "gate";
    content.policy.rule_display = "require_approval gate";
    content.policy.decision_path = records::PolicyDecision::RequireApproval;
    content.trust_level = records::TrustLevel::L0;
    content.kind = records::ReceiptKind::Suspended;
    content.suspension = std::move(suspension);
    // A null previous content means the chain is empty, and the link is chained as its first.
    protocol::advance_chain_state(content, request.session_id,
                                  chain.receipts.empty() ? nullptr : &chain.receipts.back().content);
    // The spec hash is taken from the unsigned content and returned to the caller as action_spec.
    std::string action_spec = protocol::action_spec_hash(content);

    auto identity_key = keys::load_identity_key(request.root);
    if (!identity_key) return lifecycle_error(std::move(identity_key.error().message));
    const records::ActionReceipt link =
        protocol::sign_chain_link(*identity_key, "operator", protocol::SUSPEND_SIGNING_DOMAIN, std::move(content));
    auto cursor = writable_cursor(*locked);
    if (!cursor) return lifecycle_error(cursor.error().prefixed("suspend: "));
    // The verdict covers the chain with the link at its end; nothing is written yet.
    auto verdict = verdict_with(chain, link);
    if (!verdict) return lifecycle_error(std::move(verdict.error()));
    if (auto broken = chain_fault(*verdict)) {
        // The verified chain's state is still remembered before the refusal.
        remember_chain(locked->files, chain);
        return lifecycle_error("suspend: session chain would not verify: " + *broken);
    }
    auto line = chain_line(link);
    if (!line) return lifecycle_error("suspend: " + line.error());
    if (auto appended = append_session_receipt(locked->files, *cursor, link, *line); !appended)
        return lifecycle_error(std::move(appended.error()));
    // The in-memory chain and its index are brought up to the appended line.
    remember_appended(locked->files, chain, link, *line);

    return SuspendResult{std::string(request.session_id), std::move(token->token), std::move(action_spec),
                         chain_file_path(chains_dir, request.session_id)};
}

// Keys are written in a fixed order: session_id, resume_token, action_spec, chain_path.
std::string write_suspend_result_json(const SuspendResult& result) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("session_id");
    w.string(result.session_id);
    w.key("resume_token");
    w.string(result.resume_token);
    w.key("action_spec");
    w.string(result.action_spec);
    w.key("chain_path");
    w.string(result.chain_path);
    w.end_object();
    return out;
}

}  // namespace ozra::pipeline
