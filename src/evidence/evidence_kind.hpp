#pragma once
// The evidence a verifier can detect without trusting the operator, and the compliance
// frameworks whose controls it is graded against. Both orders are fixed: they are the order
// of every evidence list and every framework list the grader writes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "json/enumeration.hpp"

namespace ozra::evidence {

enum class EvidenceKind : std::uint8_t {
    SignedReceipt,     // a receipt's operator signature verifies over its canonical content
    ApproverCosign,    // a verified receipt is at trust level L1
    PolicyGate,        // a verified receipt records which policy rule fired
    PreSignRedaction,  // a verified receipt records a field redacted before signing
    TofuPin,           // a verified receipt pins the acting agent identity
    TsaAnchor,         // a verified receipt carries an RFC 3161 time anchor
    AuditChain,        // stated by the caller: a verified hash-chained audit log
    ReceiptChain,      // stated by the caller: a verified cross-receipt chain
    ReplayCassette,    // stated by the caller: a replay cassette accompanies the receipts
    ContentGuardrail,  // a verified receipt records a content-guardrail finding
};

inline constexpr std::size_t kEvidenceKindCount = 10;

enum class Framework : std::uint8_t { Soc2, Iso27001, NistAiRmf, EuAiAct, Hipaa };

inline constexpr std::array<Framework, 5> kFrameworks = {Framework::Soc2, Framework::Iso27001, Framework::NistAiRmf,
                                                         Framework::EuAiAct, Framework::Hipaa};

// A set of evidence kinds; listed, it is always in EvidenceKind order.
class EvidenceSet {
public:
    EvidenceSet() = default;

    void insert(EvidenceKind kind) noexcept { bits_ |= bit(kind); }
    bool contains(EvidenceKind kind) const noexcept { return (bits_ & bit(kind)) != 0; }
    bool empty() const noexcept { return bits_ == 0; }

    EvidenceSet operator&(EvidenceSet other) const noexcept { return EvidenceSet(bits_ & other.bits_); }
    EvidenceSet operator-(EvidenceSet other) const noexcept {
        return EvidenceSet(static_cast<std::uint16_t>(bits_ & ~other.bits_));
    }
    EvidenceSet& operator|=(EvidenceSet other) noexcept {
        bits_ |= other.bits_;
        return *this;
    }
    friend bool operator==(EvidenceSet, EvidenceSet) = default;

    std::vector<EvidenceKind> list() const {
        std::vector<EvidenceKind> kinds;
        for (std::size_t i = 0; i < kEvidenceKindCount; ++i)
            if ((bits_ >> i) & 1U) kinds.push_back(static_cast<EvidenceKind>(i));
        return kinds;
    }

private:
    explicit EvidenceSet(std::uint16_t bits) : bits_(bits) {}
    static std::uint16_t bit(EvidenceKind kind) noexcept {
        return static_cast<std::uint16_t>(1U << static_cast<unsigned>(kind));
    }

    std::uint16_t bits_ = 0;
};

}  // namespace ozra::evidence

namespace ozra::json {

template <>
inline constexpr auto enumeration<evidence::EvidenceKind> = enum_names(
    "EvidenceKind", name("signed_receipt", "SignedReceipt"), name("approver_cosign", "ApproverCosign"),
    name("policy_gate", "PolicyGate"), name("pre_sign_redaction", "PreSignRedaction"), name("tofu_pin", "TofuPin"),
    name("tsa_anchor", "TsaAnchor"), name("audit_chain", "AuditChain"), name("receipt_chain", "ReceiptChain"),
    name("replay_cassette", "ReplayCassette"), name("content_guardrail", "ContentGuardrail"));
static_assert(enumeration<evidence::EvidenceKind>.variants.size() == evidence::kEvidenceKindCount);

template <>
inline constexpr auto enumeration<evidence::Framework> =
    enum_names("Framework", name("soc2", "Soc2"), name("iso27001", "Iso27001"), name("nist_ai_rmf", "NistAiRmf"),
               name("eu_ai_act", "EuAiAct"), name("hipaa", "Hipaa"));
static_assert(enumeration<evidence::Framework>.variants.size() == evidence::kFrameworks.size());

}  // namespace ozra::json
