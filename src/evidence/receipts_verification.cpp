/*
 * Verifies receipt lines one at a time against a pinned operator key and an optional decision key,
 * and builds up the state the file-wide verdict needs. judge reads a line and verifies the receipt
 * on its own. It then classifies the signer and the approvers against ExpectedKeys, which for a
 * session receipt come from that session's chain verifier at its current length, and adds the
 * receipt to the chain. Sessions are created when their id is first seen and kept in that order.
 * operator_keys_, role_sightings_ and the unpinned-key tallies span all sessions, so a key seen in
 * one role in one session is caught in the other role elsewhere. sessions, unpinned_decisions,
 * unpinned_approvers and exit_code report from this state.
 */
#include "evidence/receipts_verification.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "crypto/blake3_digest.hpp"
#include "platform/bytes.hpp"
#include "platform/white_space.hpp"
#include "protocol/key_registry.hpp"
#include "protocol/lifecycle_link.hpp"
#include "protocol/lifecycle_receipt.hpp"
#include "protocol/signature_check.hpp"
#include "protocol/trusted_time.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::evidence {

namespace {

using protocol::ChainOutcome;
using protocol::VerifyOutcome;

// Prefix of the Malformed verdict's text when a line does not parse as a receipt.
constexpr std::string_view kNotAReceipt = "input is not a well-formed action receipt: ";

// The keys a receipt is held to: the pinned ones and, for a receipt of a session, the keys
// the session's rotations handed them on to before it, and the one valid for each role at
// its position; the keys other sessions of the file handed the operator's role on to so far
// (`elsewhere` says whether one did for a key); the key a rotation of the session that the
// key rules refused would have handed its role on to.
class ExpectedKeys {
public:
    using Elsewhere = std::function<bool(const std::string&)>;

    ExpectedKeys(const std::string& operator_root, const std::optional<std::string>& decision_root,
                 const protocol::RotationRules* session, std::uint64_t position, Elsewhere elsewhere,
                 const std::optional<RefusedRotation>& refused)
        : operator_root_(operator_root),
          decision_root_(decision_root),
          session_(session),
          position_(position),
          elsewhere_(std::move(elsewhere)),
          refused_(refused) {}

    const std::string& operator_root() const { return operator_root_; }
    const std::optional<std::string>& decision_root() const { return decision_root_; }

    // The key valid for `role` at the receipt's position (null when none is); for a receipt
    // alone, the pinned key.
    const std::string* valid(records::RotationRole role) const {
        // In a session, the chain's key registry decides. position is the chain length before this
        // receipt, so the third receipt of a session is held to the keys valid after the first two
        // links.
        if (session_ != nullptr) {
            const protocol::KeyRegistry::Entry* entry = session_->valid_at(role, position_);
            return entry != nullptr ? &entry->key : nullptr;
        }
        // A receipt outside any session: the producer role is the pinned operator key, and the
        // decision role is the pinned decision key when one is given.
        if (role == records::RotationRole::Producer) return &operator_root_;
        return decision_root_ ? &*decision_root_ : nullptr;
    }

    // Whether `key` is the pinned key of `role` or one the session handed it on to so far.
    bool held(records::RotationRole role, const std::string& key) const {
        const bool pinned = role == records::RotationRole::Producer ? key == operator_root_
                                                                     : decision_root_ && key == *decision_root_;
        // Any key the session's registry ever listed for the role counts, including keys that were
        // later rotated out.
        return pinned || (session_ != nullptr && session_->keys(role).first_entry(key) != nullptr);
    }

    // Whether another session of the file handed the operator's role on to `key` before.
    bool operator_elsewhere(const std::string& key) const { return elsewhere_(key); }

    // Whether `key` is the one a refused rotation of `role` would have handed the role on to.
    bool refused_incoming(records::RotationRole role, const std::string& key) const {
        return refused_ && refused_->role == role && refused_->incoming == key;
    }

private:
    // Every member except the callback is a reference or pointer into the verification or its
    // session, so an ExpectedKeys must not outlive them; judge builds one per receipt and drops it
    // within the call.
    const std::string& operator_root_;
    const std::optional<std::string>& decision_root_;
    const protocol::RotationRules* session_;
    std::uint64_t position_;
    Elsewhere elsewhere_;
    const std::optional<RefusedRotation>& refused_;
};

// Operator keys are tested first for a decision-signed receipt, so an operator key is reported as
// an operator decision even where it would also pass as a decision key. With no pinned decision
// key, any other decision signer is DecisionKey. Otherwise, a key that is not the one valid at the
// position is sorted into rotated out, refused incoming or other. Example: pinned decision key D
// rotated to D2 earlier in the session; a later receipt signed by D is DecisionRotatedOut, and one
// signed by D2 is DecisionRotated.
PinnedKeyCheck check_key(const records::SignatureEntry* signer, bool decision_signed, const ExpectedKeys& keys) {
    const std::optional<std::string>& decision_root = keys.decision_root();
    // No signer for the receipt's role. It is reported as a decision-side mismatch only when the
    // receipt is decision-signed and a decision key is pinned.
    if (signer == nullptr) return decision_signed && decision_root ? PinnedKeyCheck::DecisionOtherKey
                                                                   : PinnedKeyCheck::OtherKey;
    const std::string& key = signer->public_key;
    if (decision_signed) {
        // The operator may not decide on its own suspended action, by any of its keys.
        if (key == keys.operator_root()) return PinnedKeyCheck::OperatorDecision;
        if (keys.held(records::RotationRole::Producer, key)) return PinnedKeyCheck::OperatorDecisionRotated;
        if (keys.operator_elsewhere(key)) return PinnedKeyCheck::OperatorDecisionElsewhere;
        if (!decision_root) return PinnedKeyCheck::DecisionKey;
        const std::string* expected = keys.valid(records::RotationRole::Decision);
        if (expected == nullptr || key != *expected) {
            // The pinned decision key, but the registry has since handed the role to another key.
            if (key == *decision_root) return PinnedKeyCheck::DecisionRotatedOut;
            if (keys.refused_incoming(records::RotationRole::Decision, key)) {
                return PinnedKeyCheck::DecisionRefusedRotation;
            }
            return PinnedKeyCheck::DecisionOtherKey;
        }
        return key == *decision_root ? PinnedKeyCheck::DecisionPinned : PinnedKeyCheck::DecisionRotated;
    }
    const std::string* expected = keys.valid(records::RotationRole::Producer);
    if (expected == nullptr || key != *expected) {
        // The pinned operator key used after a rotation handed the producer role on.
        if (key == keys.operator_root()) return PinnedKeyCheck::RotatedOut;
        if (keys.refused_incoming(records::RotationRole::Producer, key)) return PinnedKeyCheck::RefusedRotation;
        return PinnedKeyCheck::OtherKey;
    }
    return key == keys.operator_root() ? PinnedKeyCheck::Pinned : PinnedKeyCheck::Rotated;
}

// Operator roles are checked before decision roles, so a key held in both is labelled as the
// operator's. Unlike check_key, a decision key counts here if the session ever held it, not only
// if it is valid at the receipt's position.
ApproverKeyCheck check_approver(const std::string& key, const ExpectedKeys& keys) {
    if (key == keys.operator_root()) return ApproverKeyCheck::Operator;
    if (keys.held(records::RotationRole::Producer, key)) return ApproverKeyCheck::OperatorRotated;
    if (keys.operator_elsewhere(key)) return ApproverKeyCheck::OperatorElsewhere;
    if (keys.decision_root() && key == *keys.decision_root()) return ApproverKeyCheck::DecisionPinned;
    if (keys.held(records::RotationRole::Decision, key)) return ApproverKeyCheck::DecisionRotated;
    return ApproverKeyCheck::NotPinned;
}

// The key a decision key rotation signed by its own outgoing key `signer` hands on to;
// null for any other link.
const std::string* decision_key_handed_on(const records::ActionContent& content, const std::string& signer) {
    // A KeyRotation kind without its key_rotation body hands nothing on.
    if (content.kind != records::ReceiptKind::KeyRotation || !content.key_rotation) return nullptr;
    const records::KeyRotation& rotation = *content.key_rotation;
    // Only a rotation signed by its own outgoing key counts, so a rotation signed by some other
    // decision key never moves custody.
    if (rotation.role != records::RotationRole::Decision || rotation.outgoing_public_key != signer) return nullptr;
    return &rotation.incoming_public_key;
}

}  // namespace

std::string_view pinned_key_check_name(PinnedKeyCheck check) {
    switch (check) {
        case PinnedKeyCheck::NotChecked: return "not_checked";
        case PinnedKeyCheck::Pinned: return "pinned";
        case PinnedKeyCheck::OtherKey: return "other_key";
        case PinnedKeyCheck::DecisionKey: return "decision_key";
        case PinnedKeyCheck::OperatorDecision: return "operator_decision";
        case PinnedKeyCheck::Rotated: return "rotated";
        case PinnedKeyCheck::DecisionPinned: return "decision_pinned";
        case PinnedKeyCheck::DecisionRotated: return "decision_rotated";
        case PinnedKeyCheck::DecisionOtherKey: return "decision_other_key";
        case PinnedKeyCheck::OperatorDecisionRotated: return "operator_decision_rotated";
        case PinnedKeyCheck::RotatedOut: return "rotated_out";
        case PinnedKeyCheck::DecisionRotatedOut: return "decision_rotated_out";
        case PinnedKeyCheck::OperatorDecisionElsewhere: return "operator_decision_elsewhere";
        case PinnedKeyCheck::RefusedRotation: return "refused_rotation";
        case PinnedKeyCheck::DecisionRefusedRotation: return "decision_refused_rotation";
    }
    // Fallback for a value outside the enumerators.
    return "not_checked";
}

std::string_view approver_key_check_name(ApproverKeyCheck check) {
    switch (check) {
        case ApproverKeyCheck::NotPinned: return "not_pinned";
        case ApproverKeyCheck::Operator: return "operator_approval";
        case ApproverKeyCheck::OperatorRotated: return "operator_approval_rotated";
        case ApproverKeyCheck::DecisionPinned: return "decision_pinned";
        case ApproverKeyCheck::DecisionRotated: return "decision_rotated";
        case ApproverKeyCheck::OperatorElsewhere: return "operator_approval_elsewhere";
    }
    return "not_pinned";
}

// Any flavour of operator key among the approvers (pinned, rotated in the session, or shown in
// another session) counts.
bool ReceiptFinding::approved_by_operator() const {
    for (const ApproverKey& approver : approvers)
        if (approver.check == ApproverKeyCheck::Operator || approver.check == ApproverKeyCheck::OperatorRotated ||
            approver.check == ApproverKeyCheck::OperatorElsewhere)
            return true;
    return false;
}

// Algorithm, unsupported-format and hash mismatches get their own exit class; every other
// non-valid outcome is Invalid.
VerifyExit exit_class(const VerifyOutcome& verdict) {
    if (verdict.is<VerifyOutcome::Valid>()) return VerifyExit::Valid;
    if (verdict.is<VerifyOutcome::WrongAlgorithm>() || verdict.is<VerifyOutcome::Unsupported>() ||
        verdict.is<VerifyOutcome::HashMismatch>()) {
        return VerifyExit::WrongAlgorithmOrHash;
    }
    return VerifyExit::Invalid;
}

// A valid signature still fails unless the role signer falls into an accepted key class and no
// operator key approved the receipt. Example: a Pinned signer with an approver classed Operator
// gives Invalid.
VerifyExit exit_class(const ReceiptFinding& finding) {
    if (const VerifyExit verdict = exit_class(finding.verdict); verdict != VerifyExit::Valid) return verdict;
    switch (finding.key) {
        case PinnedKeyCheck::Pinned:
        case PinnedKeyCheck::Rotated:
        case PinnedKeyCheck::DecisionKey:
        case PinnedKeyCheck::DecisionPinned:
        case PinnedKeyCheck::DecisionRotated:
            return finding.approved_by_operator() ? VerifyExit::Invalid : VerifyExit::Valid;
        case PinnedKeyCheck::NotChecked:
        case PinnedKeyCheck::OtherKey:
        case PinnedKeyCheck::OperatorDecision:
        case PinnedKeyCheck::DecisionOtherKey:
        case PinnedKeyCheck::OperatorDecisionRotated:
        case PinnedKeyCheck::RotatedOut:
        case PinnedKeyCheck::DecisionRotatedOut:
        case PinnedKeyCheck::OperatorDecisionElsewhere:
        case PinnedKeyCheck::RefusedRotation:
        case PinnedKeyCheck::DecisionRefusedRotation: break;
    }
    return VerifyExit::Invalid;
}

bool passed(const ReceiptFinding& finding) { return exit_class(finding) == VerifyExit::Valid; }

VerifyExit exit_class(const ChainOutcome& verdict) {
    if (verdict.valid()) return VerifyExit::Valid;
    // A content tamper inside a chain carries a receipt verdict and is classed like a receipt; any
    // other chain fault is Invalid.
    if (const auto* tamper = std::get_if<ChainOutcome::ContentTamper>(&verdict.value)) return exit_class(tamper->reason);
    return VerifyExit::Invalid;
}

ReceiptsVerification::ReceiptsVerification(std::string pinned_key, std::optional<std::string> decision_key)
    : pinned_key_(std::move(pinned_key)), decision_key_(std::move(decision_key)) {}

void ReceiptsVerification::DecisionCustody::take(std::uint64_t line, const std::string& signer,
                                                 const std::string* handed_to) {
    const bool by_key_in_force = !key || signer == *key;
    if (!key) {
        key = signer;
        since = {line, signer, std::nullopt};
    } else if (!by_key_in_force) {
        // A change right after another one starts from that one, already listed.
        if (changes.empty() || changes.back() != since) changes.push_back(since);
        since = {line, signer, std::nullopt};
        changes.push_back(since);
        key = signer;
    } else if (since.rotated_to) {
        since = {line, signer, std::nullopt};  // the first link by the key a rotation handed on
    }
    // A rotation is honoured only when signed by the key in force, which includes the very first
    // link; a rotation by an unexpected signer records the change but leaves custody with that
    // signer.
    if (handed_to != nullptr && by_key_in_force) {
        since = {line, signer, *handed_to};
        key = *handed_to;
    }
}

// Both flags are sticky; a Valid exit leaves them as they are.
void ReceiptsVerification::note(VerifyExit exit) {
    if (exit == VerifyExit::Invalid) invalid_ = true;
    if (exit == VerifyExit::WrongAlgorithmOrHash) wrong_algorithm_or_hash_ = true;
}

// Too-long and blank lines return no finding and are not counted. Every other line counts as a
// receipt, even if it fails to parse. A parse failure adds nothing to any session.
std::optional<ReceiptFinding> ReceiptsVerification::judge(std::uint64_t number, std::string_view line, bool too_long) {
    if (too_long) return std::nullopt;  // not read: unread_line says so
    // Drops a carriage return before the line feed, the same way receipt_lines does.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (platform::is_unicode_blank(line)) return std::nullopt;
    ++receipts_;
    ReceiptFinding finding;
    finding.line = number;
    std::optional<records::ActionReceipt> receipt;
    if (auto read = records::read_action_receipt_json(platform::as_bytes(line)); !read) {
        finding.verdict = {VerifyOutcome::Malformed{std::string(kNotAReceipt) + read.error().text()}};
    } else {
        receipt = std::move(*read);
    }
    if (!receipt) {
        note(exit_class(finding));
        return finding;
    }

    const records::ActionContent& content = receipt->content;
    finding.session = content.session_id;
    finding.seq = content.seq;
    Session* session = nullptr;
    std::optional<std::size_t> session_at;
    if (content.session_id) {
        // The index is stored, not a pointer, because sessions_ grows. The session pointer taken
        // below stays usable only because judge adds no other session afterwards.
        auto [at, added] = session_index_.try_emplace(*content.session_id, sessions_.size());
        if (added) {
            protocol::KeyRoots roots{pinned_key_, decision_key_, decision_key_.has_value()};
            sessions_.push_back(
                Session{*content.session_id, protocol::SessionChainVerifier(std::move(roots)), {}, {}, std::nullopt});
        }
        session_at = at->second;
        session = &sessions_[at->second];
    } else {
        ++standalone_receipts_;
    }
    const protocol::SessionReceiptCheck checked = protocol::check_session_receipt(*receipt);
    finding.verdict = protocol::receipt_verdict(*receipt, checked.finding);
    // Only a receipt whose own verdict is Valid gets its signer and approvers classified and its
    // roles noted.
    if (finding.verdict.is<VerifyOutcome::Valid>()) {
        finding.gen_time = protocol::trusted_gen_time(*receipt, finding.verdict);
        const records::SignatureEntry* signer = protocol::role_signer(*receipt, checked);
        // Where another session showed a key in the operator's role, when it did.
        const auto shown_elsewhere = [&](const std::string& key) -> const OperatorSighting* {
            if (operator_keys_.empty()) return nullptr;
            const auto found = operator_keys_.find(key);
            // A sighting in the receipt's own session does not count as elsewhere. A receipt
            // outside any session has no session_at, so any session's sighting counts.
            return found != operator_keys_.end() && found->second.session != session_at ? &found->second : nullptr;
        };
        const auto shown = [&](const std::string& key) {
            const OperatorSighting* sighting = shown_elsewhere(key);
            // Called only for keys that shown_elsewhere found, because check_key and
            // check_approver return the Elsewhere outcomes only through that same lookup.
            return OperatorRoleShown{sessions_[sighting->session].id, sighting->line};
        };
        // Gives ExpectedKeys' refusal reference something to bind to for a receipt outside any
        // session.
        static const std::optional<RefusedRotation> kNoRefusal;
        // A session's receipt is held to the keys of its position there, before the receipt
        // itself rotates any; a receipt alone, to the pinned keys.
        const ExpectedKeys keys(pinned_key_, decision_key_, session != nullptr ? session->chain.rotation() : nullptr,
                                session != nullptr ? session->chain.length() : 0,
                                [&](const std::string& key) { return shown_elsewhere(key) != nullptr; },
                                session != nullptr ? session->refused_rotation : kNoRefusal);
        const bool decision_signed = protocol::lifecycle_signing_domain(content).decision_signed;
        finding.key = check_key(signer, decision_signed, keys);
        if (signer != nullptr) finding.signer = signer->public_key;
        if (finding.key == PinnedKeyCheck::OperatorDecisionElsewhere) finding.operator_role = shown(finding.signer);
        if (finding.key == PinnedKeyCheck::RefusedRotation || finding.key == PinnedKeyCheck::DecisionRefusedRotation)
            finding.refused_rotation = session->refused_rotation;
        std::vector<std::size_t> unpinned;
        for (std::string& key : protocol::approver_keys(*receipt)) {
            const ApproverKeyCheck check = check_approver(key, keys);
            // Unpinned approver keys are numbered in first-seen order across the file; the receipt
            // keeps the numbers.
            if (check == ApproverKeyCheck::NotPinned) unpinned.push_back(unpinned_approver_keys_.add(key));
            ApproverKey approver{std::move(key), check, std::nullopt};
            if (check == ApproverKeyCheck::OperatorElsewhere) {
                approver.operator_role = shown(approver.key);
            } else if (check != ApproverKeyCheck::Operator && check != ApproverKeyCheck::OperatorRotated) {
                // Approver keys not held by the operator here, whether decision keys or unpinned,
                // are recorded as approval sightings, so another session showing them as the
                // operator's can be reported.
                note_role(approver.key, number, session_at, SignedAs::Approval);
            }
            finding.approvers.push_back(std::move(approver));
        }
        // Each receipt is tallied once under its sorted, distinct set of unpinned approver
        // numbers. Approvers numbered 5, 3, 5 add one receipt to {3, 5}.
        if (!unpinned.empty()) {
            std::ranges::sort(unpinned);
            const auto [end, last] = std::ranges::unique(unpinned);
            unpinned.erase(end, last);
            ++unpinned_approver_sets_[std::move(unpinned)];
        }
        const bool by_operator = finding.key == PinnedKeyCheck::OperatorDecision ||
                                 finding.key == PinnedKeyCheck::OperatorDecisionRotated ||
                                 finding.key == PinnedKeyCheck::OperatorDecisionElsewhere;
        // Operator-signed decisions are left out here because check_key already reported them.
        if (decision_signed && signer != nullptr && !by_operator)
            note_role(finding.signer, number, session_at,
                      content.kind == records::ReceiptKind::KeyRotation ? SignedAs::DecisionKeyRotation
                                                                        : SignedAs::Decision);
        // DecisionKey arises only when no decision key is pinned.
        if (finding.key == PinnedKeyCheck::DecisionKey) {
            const std::size_t at = unpinned_decision_keys_.add(finding.signer);
            // add returns the new key's number, equal to the old count, so a first sighting opens
            // a new counter.
            if (at == unpinned_decision_links_.size()) unpinned_decision_links_.push_back(0);
            ++unpinned_decision_links_[at];
            if (session != nullptr) {
                session->decisions.take(number, finding.signer, decision_key_handed_on(content, finding.signer));
            }
        }
    }
    // Every session receipt goes into the chain, whatever its own verdict. Fault kinds set by this
    // add and not before get this line, so each kind keeps the line where it first appeared.
    if (session != nullptr) {
        const std::uint8_t before = session->chain.fault_kinds();
        const protocol::RotationRules* rules = session->chain.rotation();
        // The producer key count before the add lets note_rotation tell whether this receipt added
        // a key.
        const std::size_t producer_keys = rules->keys(records::RotationRole::Producer).entries().size();
        session->chain.add(*receipt, checked);
        const std::uint8_t found = session->chain.fault_kinds() & static_cast<std::uint8_t>(~before);
        for (std::size_t kind = 0; kind < session->fault_lines.size(); ++kind)
            if ((found >> kind) & 1U) session->fault_lines[kind] = number;
        note_rotation(*session_at, number, content, producer_keys, found);
    }
    // Chain faults do not change this receipt's exit; exit_code counts them separately.
    const VerifyExit exit = exit_class(finding);
    if (exit == VerifyExit::Valid) ++valid_receipts_;
    note(exit);
    return finding;
}

// A producer key the chain accepted is recorded as an operator key with its session and line.
// try_emplace keeps the first sighting, and the pinned key is never recorded.
void ReceiptsVerification::note_rotation(std::size_t at, std::uint64_t line, const records::ActionContent& content,
                                         std::size_t producer_keys_before, std::uint8_t faults_found) {
    Session& session = sessions_[at];
    const protocol::KeyRegistry& producer = session.chain.rotation()->keys(records::RotationRole::Producer);
    if (producer.entries().size() > producer_keys_before) {
        const std::string& incoming = producer.entries().back().key;
        if (incoming != pinned_key_) operator_keys_.try_emplace(incoming, OperatorSighting{at, line});
    }
    // The key rules are the last kind of rule; they stop at their first fault.
    constexpr std::uint8_t kKeyRules = 1U << (protocol::SessionChainVerifier::kRuleKinds - 1);
    // A refusal is recorded only when the key-rules fault first appears on a key rotation receipt
    // that carries a rotation body.
    if ((faults_found & kKeyRules) == 0 || content.kind != records::ReceiptKind::KeyRotation || !content.key_rotation)
        return;
    session.refused_rotation = RefusedRotation{line, content.key_rotation->role, content.key_rotation->incoming_public_key,
                                               session.chain.faults().back()};
}

// Keeps the first sighting per session and side. Decision and decision-key-rotation sightings
// share the non-approval slot, and all receipts outside any session share kNoSession.
void ReceiptsVerification::note_role(const std::string& key, std::uint64_t line, std::optional<std::size_t> session,
                                     SignedAs signed_as) {
    role_sightings_[key].try_emplace({session.value_or(kNoSession), signed_as == SignedAs::Approval},
                                     RoleSighting{line, signed_as});
}

// For each key that a session showed as the operator's, lists every sighting of that key in
// another role in another session or outside any session.
std::vector<OperatorRoleShownLater> ReceiptsVerification::operator_roles_shown_later() const {
    std::vector<OperatorRoleShownLater> out;
    for (const auto& [key, sighting] : operator_keys_) {
        const auto roles = role_sightings_.find(key);
        if (roles == role_sightings_.end()) continue;
        for (const auto& [role, seen] : roles->second) {
            const std::size_t session = role.first;
            // In the session that shows it as the operator's, KeyInBothRoles says so.
            if (session == sighting.session) continue;
            out.push_back({key, seen.signed_as, seen.line,
                           session != kNoSession ? std::optional<std::string>(sessions_[session].id) : std::nullopt,
                           {sessions_[sighting.session].id, sighting.line}});
        }
    }
    // In line order; the keys of one receipt in key order, a key's decision before its
    // approval there, whatever order the maps keep.
    std::ranges::sort(out, [](const OperatorRoleShownLater& a, const OperatorRoleShownLater& b) {
        if (a.line != b.line) return a.line < b.line;
        // For the same line and key, a decision comes before an approval.
        return a.key != b.key ? a.key < b.key
                              : a.signed_as != SignedAs::Approval && b.signed_as == SignedAs::Approval;
    });
    return out;
}

// Flushes a final line that had no line feed, numbering it like any other line.
std::optional<ReceiptFinding> ReceiptsVerification::judge_last() {
    if (pending_.empty() && !pending_too_long_) return std::nullopt;
    std::string last = std::exchange(pending_, {});
    const bool too_long = std::exchange(pending_too_long_, false);
    return judge(++line_number_, last, too_long);
}

// Sets the hex digest of the whole input; called once after the last line.
void ReceiptsVerification::close_digest() { sha256_hex_ = crypto::to_hex(digest_.finish()); }

std::vector<SessionFinding> ReceiptsVerification::sessions() const {
    std::vector<SessionFinding> out;
    out.reserve(sessions_.size());
    for (const Session& session : sessions_) {
        SessionFinding finding{session.id, session.chain.verdict(), {}, session.decisions.changes};
        const std::uint8_t kinds = session.chain.fault_kinds();
        std::vector<ChainOutcome> faults = session.chain.faults();
        auto fault = faults.begin();
        // Pairs the k-th set kind bit with the k-th listed fault, so each fault gets the line
        // recorded for its kind.
        for (std::size_t kind = 0; kind < session.fault_lines.size() && fault != faults.end(); ++kind) {
            if (((kinds >> kind) & 1U) == 0) continue;
            finding.faults.push_back({std::move(*fault), session.fault_lines[kind]});
            ++fault;
        }
        out.push_back(std::move(finding));
    }
    return out;
}

std::vector<std::string> KeysInOrder::keys() const {
    std::vector<std::string> out(order_.size());
    // order_ maps each key to its first-seen number; inverting it lists the keys in that order.
    for (const auto& [key, order] : order_) out[order] = key;
    return out;
}

UnpinnedKeys ReceiptsVerification::unpinned_decisions() const {
    UnpinnedKeys out;
    const std::vector<std::string> keys = unpinned_decision_keys_.keys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Such keys and their links are left out here; operator_roles_shown_later reports them
        // instead.
        if (operator_keys_.contains(keys[i])) continue;  // shown as the operator's after it decided
        out.receipts += unpinned_decision_links_[i];
        out.keys.push_back(keys[i]);
    }
    return out;
}

UnpinnedKeys ReceiptsVerification::unpinned_approvers() const {
    UnpinnedKeys out;
    const std::vector<std::string> keys = unpinned_approver_keys_.keys();
    std::vector<bool> covered(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        covered[i] = operator_keys_.contains(keys[i]);
        if (!covered[i]) out.keys.push_back(keys[i]);
    }
    for (const auto& [set, receipts] : unpinned_approver_sets_)
        if (std::ranges::any_of(set, [&](std::size_t i) { return !covered[i]; })) out.receipts += receipts;
    return out;
}

// Precedence is Incomplete, then Usage when no receipt was counted, then Invalid, then
// WrongAlgorithmOrHash, then Valid.
VerifyExit ReceiptsVerification::exit_code() const {
    if (unread_line_) return VerifyExit::Incomplete;
    if (receipts_ == 0) return VerifyExit::Usage;
    bool invalid = invalid_;
    bool wrong_algorithm_or_hash = wrong_algorithm_or_hash_;
    // Every fault a session shows counts: a content fault beside a broken link is invalid.
    for (const Session& session : sessions_) {
        for (const ChainOutcome& fault : session.chain.faults()) {
            const VerifyExit exit = exit_class(fault);
            invalid = invalid || exit == VerifyExit::Invalid;
            wrong_algorithm_or_hash = wrong_algorithm_or_hash || exit == VerifyExit::WrongAlgorithmOrHash;
        }
    }
    // A key seen in another role elsewhere and also shown as the operator's makes the whole file
    // Invalid.
    invalid = invalid || !operator_roles_shown_later().empty();
    if (invalid) return VerifyExit::Invalid;
    if (wrong_algorithm_or_hash) return VerifyExit::WrongAlgorithmOrHash;
    return VerifyExit::Valid;
}

}  // namespace ozra::evidence
