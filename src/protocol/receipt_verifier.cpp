/*
 * Verifies one receipt offline through a fixed order of checks, returning the first failure as the
 * verdict. Lifecycle kinds go to their link rules. Otherwise the code checks algorithm, version
 * and the recomputed action hash, then signature roles. It then calls derive_single or
 * derive_quorum, whose earned trust level must equal the claimed one. Redaction, time anchor and
 * payment mandate follow. Both overloads share verify_receipt_with: one takes signatures already
 * checked, the other reports the operator entry of a valid non-quorum receipt.
 */
#include "protocol/receipt_verifier.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "crypto/blake3_digest.hpp"
#include "protocol/content_checks.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/domain_tags.hpp"
#include "protocol/lifecycle_link.hpp"
#include "protocol/lifecycle_receipt.hpp"
#include "protocol/quorum_bytes.hpp"
#include "protocol/signature_check.hpp"
#include "protocol/time_anchor.hpp"

namespace ozra::protocol {
namespace {

using records::ActionContent;
using records::SignatureEntry;
using records::TrustLevel;
using V = VerifyOutcome;

// The trust level the signatures earned, or the verdict that ends verification.
using Derived = std::expected<TrustLevel, VerifyOutcome>;

std::unexpected<VerifyOutcome> stop(V::Variant verdict) { return std::unexpected(VerifyOutcome{std::move(verdict)}); }

std::unexpected<VerifyOutcome> malformed(std::string text) { return stop(V::Malformed{std::move(text)}); }

// A receipt without seq is checked as seq 0.
VerifyOutcome from_lifecycle_finding(const records::ActionReceipt& receipt, records::ReceiptKind kind) {
    return receipt_verdict(receipt, verify_lifecycle_link(receipt, kind, receipt.content.seq.value_or(0)));
}

// An operator-only or single-approver receipt: both sign the same canonical bytes, under
// their own domains.
Derived derive_single(const records::ActionReceipt& receipt, std::string_view body,
                      const CheckedSignatures* checked, const SignatureEntry*& action_signer) {
    // Either lookup's error text becomes Malformed; a null approver entry means no approver
    // signed.
    const auto operator_entry = single_operator_entry(receipt.signatures);
    if (!operator_entry) return malformed(operator_entry.error());
    const auto approver_entry = single_approver_entry(receipt.signatures);
    if (!approver_entry) return malformed(approver_entry.error());

    if (auto check = verify_signature_entry(**operator_entry, ACTION_SIGNING_DOMAIN, body, checked); !check) {
        return stop(V::InvalidSignature{std::move(check.error())});
    }
    // This is set early, but verify_receipt_with passes it out only after every later check
    // passes.
    action_signer = *operator_entry;
    const SignatureEntry* approver = *approver_entry;
    // With no approver, the operator's signature alone earns L0.
    if (approver == nullptr) return TrustLevel::L0;
    if (auto check = verify_signature_entry(*approver, APPROVAL_SIGNING_DOMAIN, body, checked); !check) {
        return stop(V::InvalidSignature{std::move(check.error())});
    }
    // This is compared after both signatures verify, so a bad approver signature is reported as
    // InvalidSignature rather than SelfApproval.
    if (approver->public_key == (*operator_entry)->public_key) return stop(V::SelfApproval{});
    // Deliberately from the signatures alone: the content's approver_decision is not read.
    return TrustLevel::L1;
}

// A k-of-n quorum: the operator signs the body with no approver records, each approver
// the body holding only its own record.
Derived derive_quorum(const records::ActionReceipt& receipt, QuorumBytes& signed_bytes,
                      const CheckedSignatures* checked) {
    const ActionContent& content = receipt.content;
    const records::MultiApproval& quorum = *content.multi_approval;
    if (content.approver_decision) {
        return malformed("receipt carries both `approver_decision` and `multi_approval`");
    }
    // With threshold 0 the final count check could never fail, so it is refused here.
    if (quorum.threshold == 0) return malformed("multi_approval threshold must be >= 1");
    if (quorum.roster.empty()) return malformed("multi_approval roster must be non-empty");
    const auto operator_entry = single_operator_entry(receipt.signatures);
    if (!operator_entry) return malformed(operator_entry.error());
    const std::string& operator_key = (*operator_entry)->public_key;
    // The base bytes hold no approver records, so this signature stays valid whichever approvers
    // are added.
    if (auto check = verify_signature_entry(**operator_entry, ACTION_SIGNING_DOMAIN, signed_bytes.base(), checked);
        !check) {
        return stop(V::InvalidSignature{std::move(check.error())});
    }

    std::vector<const SignatureEntry*> approvers;
    for (const SignatureEntry& entry : receipt.signatures) {
        if (entry.key_id == "approver") approvers.push_back(&entry);
    }
    // Counts are equal, keys are distinct and each key must be found among record identities, so
    // each record is matched by exactly one signature. A duplicated record identity cannot pass.
    if (approvers.size() != quorum.approvers.size()) {
        return malformed("multi_approval has " + std::to_string(quorum.approvers.size()) + " record(s) but " +
                         std::to_string(approvers.size()) + " approver signature entr(ies)");
    }

    // Lookups by key text, so that a long list costs linear time. The first record with a
    // given identity is the one that counts.
    std::unordered_map<std::string_view, const records::ApproverRecord*> record_of;
    for (const records::ApproverRecord& record : quorum.approvers) record_of.emplace(record.approver_identity, &record);
    const std::unordered_set<std::string_view> roster(quorum.roster.begin(), quorum.roster.end());
    std::unordered_set<std::string_view> seen;

    // Any failed check returns at once, so reaching the end means verified equals the number of
    // approver entries.
    std::uint32_t verified = 0;
    for (const SignatureEntry* entry : approvers) {
        const std::string& key = entry->public_key;
        const auto record = record_of.find(key);
        if (record == record_of.end()) {
            return malformed("approver signature key `" + key + "` has no matching multi_approval record");
        }
        // Two entries signed by the same key are refused before either signature is checked.
        if (!seen.insert(key).second) return malformed("duplicate approver key `" + key + "` in multi_approval");
        // This comes before the roster check, so even a roster listing the operator cannot admit
        // the operator as approver.
        if (key == operator_key) return stop(V::SelfApproval{});
        if (!roster.contains(key)) return malformed("approver key `" + key + "` is not on the signed roster");
        // Any decision other than approved makes the whole receipt malformed, not merely
        // uncounted.
        if (record->second->decision != records::ApproverDecision::Approved) {
            return malformed("multi_approval record for key `" + key + "` is not `approved`");
        }
        // Each approver's bytes hold only its own record, so a signature vouches for that record
        // alone.
        if (auto check = verify_signature_entry(*entry, APPROVAL_SIGNING_DOMAIN,
                                                signed_bytes.with_record(*record->second), checked);
            !check) {
            return stop(V::InvalidSignature{std::move(check.error())});
        }
        ++verified;
    }
    // Example: threshold 3 with two valid approvers gives ThresholdNotMet{2, 3}; three give L1.
    if (verified < quorum.threshold) return stop(V::ThresholdNotMet{verified, quorum.threshold});
    return TrustLevel::L1;
}

}  // namespace

namespace {

VerifyOutcome verify_receipt_with(const records::ActionReceipt& receipt, const CheckedSignatures* already_checked,
                                  const SignatureEntry*& action_signer) {
    // This is cleared first, so every early return leaves it null.
    action_signer = nullptr;
    const ActionContent& content = receipt.content;
    if (content.kind && *content.kind != records::ReceiptKind::Action) {
        // Lifecycle receipts answer to their link rules only: algorithm, version, roles,
        // quorum, trust level, redaction, anchor and mandate are not examined.
        return from_lifecycle_finding(receipt, *content.kind);
    }
    if (receipt.alg != RECEIPT_ALGORITHM) return {V::WrongAlgorithm{receipt.alg}};
    if (content.action_version != ACTION_VERSION) {
        std::string text = "action_version `" + content.action_version + "` (this verifier supports `" +
                           std::string(ACTION_VERSION) + "`)";
        // The hint is added only for this exact version text.
        if (content.action_version == "ozra-action/1.0") {
            text += " (a retired v1 receipt — re-verify it with a v1 verifier)";
        }
        return {V::Unsupported{std::move(text)}};
    }

    // One canonicalization serves the hash and the single-path signatures; for a quorum the
    // members around its block serve the hash, the base and every approver's bytes.
    std::optional<QuorumBytes> quorum_bytes;
    if (content.multi_approval) quorum_bytes.emplace(content);
    const std::string body = quorum_bytes ? quorum_bytes->with_records(content.multi_approval->approvers)
                                          : canonical_content_bytes(content);
    // The hash is checked before any signature, so content changed after signing is HashMismatch
    // rather than InvalidSignature.
    if (crypto::to_hex(crypto::blake3(body)) != content.action_hash) return {V::HashMismatch{}};

    // Roles are checked here, so both derive functions can pick entries by key_id without meeting
    // an unknown role.
    for (const SignatureEntry& entry : receipt.signatures) {
        if (entry.key_id != "operator" && entry.key_id != "approver") {
            return {V::Malformed{"unknown signature role `" + entry.key_id + "`"}};
        }
    }

    // Only derive_single fills this, so a quorum receipt reports no action signer.
    const SignatureEntry* operator_entry = nullptr;
    Derived derived = quorum_bytes ? derive_quorum(receipt, *quorum_bytes, already_checked)
                                   : derive_single(receipt, body, already_checked, operator_entry);
    if (!derived) return std::move(derived.error());
    // The levels must match exactly: claiming L0 on a receipt that earned L1 is also a mismatch.
    if (content.trust_level != *derived) return {V::TrustLevelMismatch{content.trust_level, *derived}};

    if (auto redaction = check_redaction_markers(content); !redaction) {
        return {V::MalformedRedaction{std::move(redaction.error())}};
    }

    // A present anchor is always verified, whether or not a policy asks for one.
    if (!content.time_anchor) {
        if (content.anchor_policy) return {V::AnchorRequired{}};
    } else if (auto anchored = verify_time_anchor(*content.time_anchor, anchored_content_hash(content));
               !anchored) {
        return {V::TimeAnchorUnverifiable{std::move(anchored.error())}};
    }

    if (auto mandate = check_payment_mandate_binding(content); !mandate) {
        return {V::MandateRejected{std::move(mandate.error())}};
    }
    // The signer is reported only here, after every check has passed.
    action_signer = operator_entry;
    return {V::Valid{*derived}};
}

}  // namespace

VerifyOutcome verify_receipt(const records::ActionReceipt& receipt, const CheckedSignatures* already_checked) {
    const SignatureEntry* action_signer = nullptr;
    return verify_receipt_with(receipt, already_checked, action_signer);
}

// Every signature is checked afresh here.
VerifyOutcome verify_receipt(const records::ActionReceipt& receipt, const SignatureEntry*& action_signer) {
    return verify_receipt_with(receipt, nullptr, action_signer);
}

}  // namespace ozra::protocol
