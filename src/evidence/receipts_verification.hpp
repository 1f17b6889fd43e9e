#pragma once
// Verifying a file of receipts (one JSON receipt per line, as an evidence bundle's
// receipts.jsonl holds them) against a pinned operator public key, streaming: the bytes
// are given in chunks of any size, each receipt is judged as soon as its line is complete
// and then dropped.
//
// Each receipt gets the verdict the offline single-receipt verification gives (a line that
// is not a receipt is Malformed) and the result of the pinned-key check. Receipts that
// carry a session id form that session's chain in file order, checked by the session-chain
// rules and the key-rotation rules from the pinned keys (the operator key as the producer
// root; the decision key when one is pinned, else decision signatures are reported, not
// bound); a receipt without one stands alone and must be signed by a pinned key itself.
// Every session reports the first fault of each kind of rule, not just the first of all.
//
// Without a pinned decision key a pass says nothing of who decided, so the decision links
// that no pinned key covers are counted with the keys that signed them, and each session's
// decision key is followed in file order: where a key other than the one in force signs a
// decision link with no decision key rotation handing it on, the session names the lines.
// The approvers of an L1 or quorum action receipt are checked only against the keys the
// receipt carries: each such receipt names its approvers' keys and which pinned key covers
// each (an operator key: the operator approved its own action, a failure; the decision key
// or a key it was rotated to), and the receipts with approver keys that no pinned key
// covers are counted with those keys. Within a session no key may hold the operator's
// role and sign as a decider or an approver, in either order (the key rules' KeyInBothRoles).
// Across the file, a key that a producer key rotation of one session handed the operator's
// role on to (from the pinned key) may not decide or approve in another session, nor
// co-sign a receipt without one: a receipt after that rotation says so on its own line; one
// before it is named once the file is read (operator_roles_shown_later: the first such
// receipt of each session, and of the receipts without one), since its line is written
// before the file shows the key as the operator's.
//
// Kept while streaming: the line being read (at most kMaxLineBytes), the SHA-256 state of
// the bytes read, per session its chain state (the genesis session id, the last link
// hash, the first fault of each rule kind with its line, the keys valid for each role and
// the lifecycle state of each action spec the session has used), and without a pinned
// decision key the keys that signed decision links and, per session, the decision key in
// force and the links where it changed; the keys producer key rotations handed the
// operator's role on to, and for each key that decided or approved while no operator key
// covered it, where it first did so in each session. The receipts themselves are never kept.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crypto/sha256.hpp"
#include "protocol/chain_outcome.hpp"
#include "protocol/session_chain.hpp"
#include "protocol/verdict.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::evidence {

// The program's exit codes: every receipt verifies and every chain is intact; something
// is invalid; a wrong algorithm, an unsupported version or a content hash that does not
// match (and nothing else invalid); a usage error (bad arguments, unreadable inputs, no
// receipt at all); verification did not complete (out of memory, a read error); the
// report could not be written. Only the first three are verdicts.
enum class VerifyExit : int {
    Valid = 0,
    Invalid = 1,
    WrongAlgorithmOrHash = 2,
    Usage = 64,
    Incomplete = 70,
    ReportNotWritten = 74,
};

// What the signer of a receipt is, next to the pinned operator key. Only a receipt whose
// verdict is Valid is looked at.
// A receipt of a session is held to the key valid for its role at its position, which is
// the pinned key or one a key rotation of the session handed it on to.
enum class PinnedKeyCheck : std::uint8_t {
    NotChecked,        // the receipt did not verify
    Pinned,            // producer-signed (action, suspended, completed, producer key rotation) by the pinned key
    OtherKey,          // producer-signed by another key
    DecisionKey,       // decision-signed by a key other than the operator's: not pinned, not checked
    OperatorDecision,  // decision-signed by the pinned operator key: the operator decided on its own action
    Rotated,           // producer-signed by the key the pinned key was rotated to at this position
    DecisionPinned,    // decision-signed by the pinned decision key
    DecisionRotated,   // decision-signed by the key the pinned decision key was rotated to here
    DecisionOtherKey,  // decision-signed by another key than the pinned decision key's
    // decision-signed by a key the pinned operator key was rotated to in the session, in force
    // or retired
    OperatorDecisionRotated,
    RotatedOut,          // producer-signed by the pinned key after a rotation retired it
    DecisionRotatedOut,  // decision-signed by the pinned decision key after a rotation retired it
    // decision-signed by a key another session of the file showed in the operator's role first
    OperatorDecisionElsewhere,
    // signed by the key a key rotation of the session that the key rules refused would have
    // handed the role on to: producer-signed, and decision-signed with the decision key pinned
    RefusedRotation,
    DecisionRefusedRotation,
};

std::string_view pinned_key_check_name(PinnedKeyCheck check);

// Which pinned key covers an approver key of an L1 or quorum receipt: within a session, the
// keys a rotation of the session handed a pinned key on to before the receipt count as well.
enum class ApproverKeyCheck : std::uint8_t {
    NotPinned,        // no pinned key covers it
    Operator,         // the pinned operator key: the operator approved its own action
    OperatorRotated,  // a key the pinned operator key was rotated to: the same
    DecisionPinned,   // the pinned decision key
    DecisionRotated,  // a key the pinned decision key was rotated to
    OperatorElsewhere,  // a key the pinned operator key was rotated to in another session
};

std::string_view approver_key_check_name(ApproverKeyCheck check);

// Where the file shows a key in the operator's role: the session whose producer key
// rotation handed it the role on to, and that rotation's line.
struct OperatorRoleShown {
    std::string session;
    std::uint64_t line = 0;
};

struct ApproverKey {
    std::string key;
    ApproverKeyCheck check = ApproverKeyCheck::NotPinned;
    std::optional<OperatorRoleShown> operator_role;  // OperatorElsewhere: where
};

// A key rotation of a session that the key rules refused: its line, and why.
struct RefusedRotation {
    std::uint64_t line = 0;
    records::RotationRole role = records::RotationRole::Producer;
    std::string incoming;            // the key it would have handed the role on to
    protocol::ChainOutcome verdict;  // the session's fault there
};

// One receipt line, judged.
struct ReceiptFinding {
    std::uint64_t line = 0;  // counted from 1, blank lines included
    std::optional<std::string> session;
    std::optional<std::uint64_t> seq;
    protocol::VerifyOutcome verdict;
    std::optional<std::string> gen_time;  // the trusted time, only for a Valid receipt whose anchor verifies
    PinnedKeyCheck key = PinnedKeyCheck::NotChecked;
    std::string signer;  // the signing entry's key, for every check but NotChecked
    std::optional<OperatorRoleShown> operator_role;   // OperatorDecisionElsewhere: where
    std::optional<RefusedRotation> refused_rotation;  // (Decision)RefusedRotation: which
    // The keys of the approver entries of a Valid action receipt (an L1 or quorum receipt),
    // in entry order: the receipt's own check holds them to nothing but themselves.
    std::vector<ApproverKey> approvers;

    // Whether an approver key is one the operator held.
    bool approved_by_operator() const;
};

// Whether the receipt passed: its verdict is Valid, its signer the key it must be and none
// of its approvers an operator key.
bool passed(const ReceiptFinding& finding);

// A fault of a session's chain and the line of the receipt at which it was found.
struct ChainFault {
    protocol::ChainOutcome verdict;
    std::uint64_t line = 0;
};

// A decision link the report names by its line and signer; for a decision key rotation,
// the key it hands on to.
struct DecisionLink {
    std::uint64_t line = 0;
    std::string signer;
    std::optional<std::string> rotated_to;

    friend bool operator==(const DecisionLink&, const DecisionLink&) = default;
};

// Keys no pinned key covers, in the order they first appeared.
class KeysInOrder {
public:
    // The key's place in that order.
    std::size_t add(const std::string& key) { return order_.try_emplace(key, order_.size()).first->second; }
    std::vector<std::string> keys() const;

private:
    std::unordered_map<std::string, std::size_t> order_;
};

// Receipts signed by keys that no pinned key covers: how many, and those keys in the order
// they first signed one.
struct UnpinnedKeys {
    std::uint64_t receipts = 0;
    std::vector<std::string> keys;
};

// What a key signed at the line that shows it deciding or approving.
enum class SignedAs : std::uint8_t { Decision, DecisionKeyRotation, Approval };

// A key that decided or approved at `line` (a decision, a decision key rotation, an
// approver entry: `signed_as`), in `session` (none: a receipt without one), and that a
// producer key rotation of another session, later in the file, handed the operator's role
// on to (`shown`).
struct OperatorRoleShownLater {
    std::string key;
    SignedAs signed_as = SignedAs::Decision;
    std::uint64_t line = 0;
    std::optional<std::string> session;
    OperatorRoleShown shown;
};

struct SessionFinding {
    const std::string& session;
    protocol::ChainOutcome verdict;  // the first fault, or Valid
    std::vector<ChainFault> faults;  // the first fault of each kind of rule, in rule order
    // Where the session's unpinned decision key changed with no decision key rotation
    // handing it on, in file order: before each such change, the link the key in force
    // first signed (or the rotation that handed it on, when it had signed none), then the
    // link by the other key. Empty when it never changed so.
    std::vector<DecisionLink> decision_keys_without_rotation;
};

// The exit class of one finding, and of one chain verdict: ContentTamper takes the class
// of its receipt verdict.
VerifyExit exit_class(const ReceiptFinding& finding);
VerifyExit exit_class(const protocol::ChainOutcome& verdict);
// WrongAlgorithm, Unsupported and HashMismatch; every other verdict but Valid is Invalid.
VerifyExit exit_class(const protocol::VerifyOutcome& verdict);

class ReceiptsVerification {
public:
    // A longer line is not read (see unread_line).
    static constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

    // `pinned_key` and `decision_key`: key texts read_public_key_text gave; without a decision
    // key, decision signatures are not bound to a key.
    explicit ReceiptsVerification(std::string pinned_key, std::optional<std::string> decision_key = std::nullopt);

    // Takes the next bytes of the file. `each` is called with every receipt line
    // completed by them, in file order.
    template <class Each>
    void feed(std::span<const std::uint8_t> bytes, Each&& each) {
        digest_.update(bytes);
        split(bytes, [&](std::uint64_t number, std::string_view line, bool too_long) {
            if (auto finding = judge(number, line, too_long)) each(static_cast<const ReceiptFinding&>(*finding));
        });
    }

    // The end of the file: judges a last line without a line feed.
    template <class Each>
    void finish(Each&& each) {
        if (auto finding = judge_last()) each(static_cast<const ReceiptFinding&>(*finding));
        close_digest();
    }

    std::uint64_t receipts() const { return receipts_; }
    // The first line longer than kMaxLineBytes, known as soon as it grows past that. It is
    // not read: it may be a genuine receipt of any session, so no verdict on the file can
    // stand once there is one (exit_code is Incomplete).
    std::optional<std::uint64_t> unread_line() const { return unread_line_; }
    // After finish: the SHA-256 of every byte fed, as 64 lowercase hex digits.
    const std::string& sha256_hex() const { return sha256_hex_; }
    std::uint64_t valid_receipts() const { return valid_receipts_; }
    // Receipts read that carry no session id.
    std::uint64_t standalone_receipts() const { return standalone_receipts_; }

    // After finish: each session's chain verdict, in the order the sessions first
    // appeared. Sessions stay readable while the object lives.
    std::vector<SessionFinding> sessions() const;

    // The decision links that no pinned key covers (those reported DecisionKey), with their
    // signers; none when a decision key is pinned.
    UnpinnedKeys unpinned_decisions() const;
    // The L1 and quorum action receipts co-signed by approver keys that no pinned key
    // covers, with those keys. A key the file shows in the operator's role anywhere is
    // covered (by the pinned operator key), in both.
    UnpinnedKeys unpinned_approvers() const;

    // After finish: the keys that decided or approved outside the session that shows them in
    // the operator's role, where their receipt's line could not say so (it came first): for
    // each key, the first such receipt of each other session and of the receipts without
    // one, in line order (the keys of one receipt in the order of their texts).
    std::vector<OperatorRoleShownLater> operator_roles_shown_later() const;

    // After finish: the exit code. Incomplete when a line was not read; Invalid when any
    // receipt or chain is invalid; else WrongAlgorithmOrHash when any has that class; else
    // Valid; Usage without receipts.
    VerifyExit exit_code() const;

private:
    template <class Line>
    void split(std::span<const std::uint8_t> bytes, Line&& line);
    std::optional<ReceiptFinding> judge(std::uint64_t number, std::string_view line, bool too_long);
    std::optional<ReceiptFinding> judge_last();
    void note(VerifyExit exit);
    void close_digest();
    // After `session` took the receipt at `line`: the key a producer key rotation handed the
    // operator's role on to there, and a rotation the key rules refused there.
    void note_rotation(std::size_t session, std::uint64_t line, const records::ActionContent& content,
                       std::size_t producer_keys_before, std::uint8_t faults_found);
    // A key deciding or approving at `line` that no operator key covered then.
    void note_role(const std::string& key, std::uint64_t line, std::optional<std::size_t> session, SignedAs signed_as);

    // A session's unpinned decision key, followed in file order: the first decision link's
    // signer holds it; a decision key rotation signed by the key in force hands it on; a
    // link signed by any other key is a change that no rotation handed on, after which
    // that key is in force.
    struct DecisionCustody {
        std::optional<std::string> key;  // in force
        DecisionLink since;              // the first link by it, or the rotation that handed it on
        std::vector<DecisionLink> changes;

        void take(std::uint64_t line, const std::string& signer, const std::string* handed_to);
    };

    struct Session {
        std::string id;
        protocol::SessionChainVerifier chain;
        // The line at which the fault of each kind of rule was found, by kind.
        std::array<std::uint64_t, protocol::SessionChainVerifier::kRuleKinds> fault_lines{};
        DecisionCustody decisions{};
        std::optional<RefusedRotation> refused_rotation;  // the key rules stop at the first
    };

    // Where a key entered the operator's role: the session (by index) and the line.
    struct OperatorSighting {
        std::size_t session = 0;
        std::uint64_t line = 0;
    };
    // Where a key first decided, and where it first approved, in one session (by index;
    // kNoSession for the receipts without one) while no operator key covered it: the line
    // and what it signed there, by the session and whether the role was an approver's.
    static constexpr std::size_t kNoSession = SIZE_MAX;
    struct RoleSighting {
        std::uint64_t line = 0;
        SignedAs signed_as = SignedAs::Decision;
    };
    using RoleSightings = std::map<std::pair<std::size_t, bool>, RoleSighting>;

    std::string pinned_key_;
    std::optional<std::string> decision_key_;
    crypto::Sha256Stream digest_;
    std::string sha256_hex_;
    std::uint64_t line_number_ = 0;
    std::string pending_;  // the start of a line not yet complete
    bool pending_too_long_ = false;
    std::optional<std::uint64_t> unread_line_;
    std::uint64_t receipts_ = 0;
    std::uint64_t valid_receipts_ = 0;
    std::uint64_t standalone_receipts_ = 0;
    KeysInOrder unpinned_decision_keys_;
    std::vector<std::uint64_t> unpinned_decision_links_;  // per key, in that order
    KeysInOrder unpinned_approver_keys_;
    // The receipts by the set of their approver keys no pinned key covered (their places in
    // that order, ascending).
    std::map<std::vector<std::size_t>, std::uint64_t> unpinned_approver_sets_;
    std::unordered_map<std::string, OperatorSighting> operator_keys_;  // the pinned key's successors
    std::unordered_map<std::string, RoleSightings> role_sightings_;
    bool invalid_ = false;
    bool wrong_algorithm_or_hash_ = false;
    std::vector<Session> sessions_;
    std::unordered_map<std::string, std::size_t> session_index_;
};

template <class Line>
void ReceiptsVerification::split(std::span<const std::uint8_t> bytes, Line&& line) {
    std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!rest.empty()) {
        const std::size_t feed = rest.find('\n');
        const std::string_view chunk = rest.substr(0, feed);
        if (!pending_too_long_) {
            if (pending_.size() + chunk.size() > kMaxLineBytes) {
                pending_too_long_ = true;
                if (!unread_line_) unread_line_ = line_number_ + 1;
                pending_.clear();
                pending_.shrink_to_fit();
            } else if (feed != std::string_view::npos && pending_.empty()) {
                // The whole line is in this chunk: judged where it lies.
                line(++line_number_, chunk, false);
                rest.remove_prefix(feed + 1);
                continue;
            } else {
                pending_.append(chunk);
            }
        }
        if (feed == std::string_view::npos) return;
        line(++line_number_, pending_, pending_too_long_);
        pending_.clear();
        pending_too_long_ = false;
        rest.remove_prefix(feed + 1);
    }
}

}  // namespace ozra::evidence
