#include "evidence/receipts_verification.hpp"

#include <utility>

#include "platform/bytes.hpp"
#include "platform/white_space.hpp"
#include "protocol/lifecycle_link.hpp"
#include "protocol/lifecycle_receipt.hpp"
#include "protocol/signature_check.hpp"
#include "protocol/trusted_time.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::evidence {

namespace {

using protocol::ChainOutcome;
using protocol::VerifyOutcome;

constexpr std::string_view kNotAReceipt = "input is not a well-formed action receipt: ";

// The entry that signed a Valid receipt for its role: the one its own check found, or for
// a quorum (whose operator signs other bytes) the operator entry the verdict stands on.
const records::SignatureEntry* signing_entry(const records::ActionReceipt& receipt,
                                             const protocol::SessionReceiptCheck& checked) {
    if (checked.signer != nullptr) return checked.signer;
    const auto operator_entry = protocol::single_operator_entry(receipt.signatures);
    return operator_entry ? *operator_entry : nullptr;
}

PinnedKeyCheck check_key(const records::SignatureEntry* signer, bool decision_signed, const std::string& pinned) {
    if (signer == nullptr) return PinnedKeyCheck::OtherKey;
    const bool is_pinned = signer->public_key == pinned;
    if (decision_signed) return is_pinned ? PinnedKeyCheck::OperatorDecision : PinnedKeyCheck::DecisionKey;
    return is_pinned ? PinnedKeyCheck::Pinned : PinnedKeyCheck::OtherKey;
}

}  // namespace

std::string_view pinned_key_check_name(PinnedKeyCheck check) {
    switch (check) {
        case PinnedKeyCheck::NotChecked: return "not_checked";
        case PinnedKeyCheck::Pinned: return "pinned";
        case PinnedKeyCheck::OtherKey: return "other_key";
        case PinnedKeyCheck::DecisionKey: return "decision_key";
        case PinnedKeyCheck::OperatorDecision: return "operator_decision";
    }
    return "not_checked";
}

VerifyExit exit_class(const VerifyOutcome& verdict) {
    if (verdict.is<VerifyOutcome::Valid>()) return VerifyExit::Valid;
    if (verdict.is<VerifyOutcome::WrongAlgorithm>() || verdict.is<VerifyOutcome::Unsupported>() ||
        verdict.is<VerifyOutcome::HashMismatch>()) {
        return VerifyExit::WrongAlgorithmOrHash;
    }
    return VerifyExit::Invalid;
}

VerifyExit exit_class(const ReceiptFinding& finding) {
    if (const VerifyExit verdict = exit_class(finding.verdict); verdict != VerifyExit::Valid) return verdict;
    const bool key_holds = finding.key == PinnedKeyCheck::Pinned || finding.key == PinnedKeyCheck::DecisionKey;
    return key_holds ? VerifyExit::Valid : VerifyExit::Invalid;
}

VerifyExit exit_class(const ChainOutcome& verdict) {
    if (verdict.valid()) return VerifyExit::Valid;
    if (const auto* tamper = std::get_if<ChainOutcome::ContentTamper>(&verdict.value)) return exit_class(tamper->reason);
    return VerifyExit::Invalid;
}

ReceiptsVerification::ReceiptsVerification(std::string pinned_key) : pinned_key_(std::move(pinned_key)) {}

void ReceiptsVerification::note(VerifyExit exit) {
    if (exit == VerifyExit::Invalid) invalid_ = true;
    if (exit == VerifyExit::WrongAlgorithmOrHash) wrong_algorithm_or_hash_ = true;
}

std::optional<ReceiptFinding> ReceiptsVerification::judge(std::uint64_t number, std::string_view line, bool too_long) {
    if (!too_long) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (platform::is_unicode_blank(line)) return std::nullopt;
    }
    ++receipts_;
    ReceiptFinding finding;
    finding.line = number;
    std::optional<records::ActionReceipt> receipt;
    if (too_long) {
        finding.verdict = {VerifyOutcome::Malformed{std::string(kNotAReceipt) + "the line is longer than " +
                                                    std::to_string(kMaxLineBytes) + " bytes"}};
    } else if (auto read = records::read_action_receipt_json(platform::as_bytes(line)); !read) {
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
    const protocol::SessionReceiptCheck checked = protocol::check_session_receipt(*receipt);
    finding.verdict = protocol::receipt_verdict(*receipt, checked.finding);
    if (finding.verdict.is<VerifyOutcome::Valid>()) {
        finding.gen_time = protocol::trusted_gen_time(*receipt, finding.verdict);
        const records::SignatureEntry* signer = signing_entry(*receipt, checked);
        finding.key = check_key(signer, protocol::lifecycle_signing_domain(content).decision_signed, pinned_key_);
        if (signer != nullptr) finding.signer = signer->public_key;
    }
    if (content.session_id) {
        auto [at, added] = session_index_.try_emplace(*content.session_id, sessions_.size());
        if (added) sessions_.push_back(Session{*content.session_id, {}});
        sessions_[at->second].chain.add(*receipt, checked);
    } else {
        ++standalone_receipts_;
    }
    const VerifyExit exit = exit_class(finding);
    if (exit == VerifyExit::Valid) ++valid_receipts_;
    note(exit);
    return finding;
}

std::optional<ReceiptFinding> ReceiptsVerification::judge_last() {
    if (pending_.empty() && !pending_too_long_) return std::nullopt;
    std::string last = std::exchange(pending_, {});
    const bool too_long = std::exchange(pending_too_long_, false);
    return judge(++line_number_, last, too_long);
}

std::vector<SessionFinding> ReceiptsVerification::sessions() const {
    std::vector<SessionFinding> out;
    out.reserve(sessions_.size());
    for (const Session& session : sessions_) out.push_back({session.id, session.chain.verdict()});
    return out;
}

VerifyExit ReceiptsVerification::exit_code() const {
    if (receipts_ == 0) return VerifyExit::Usage;
    bool invalid = invalid_;
    bool wrong_algorithm_or_hash = wrong_algorithm_or_hash_;
    for (const Session& session : sessions_) {
        const VerifyExit exit = exit_class(session.chain.verdict());
        invalid = invalid || exit == VerifyExit::Invalid;
        wrong_algorithm_or_hash = wrong_algorithm_or_hash || exit == VerifyExit::WrongAlgorithmOrHash;
    }
    if (invalid) return VerifyExit::Invalid;
    if (wrong_algorithm_or_hash) return VerifyExit::WrongAlgorithmOrHash;
    return VerifyExit::Valid;
}

}  // namespace ozra::evidence
