#pragma once
// The seams of the per-action pipeline: everything it consults besides the session files
// goes through one small interface with one operation. The approval queue and the audit
// sink have their own headers (approval_seam.hpp, sink.hpp); the receipt signers are the
// protocol's ReceiptSigner. Seams are called on the caller's thread, one at a time.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "policy/guardrail.hpp"
#include "protocol/redaction.hpp"
#include "records/action_detail.hpp"
#include "records/guardrail.hpp"
#include "records/policy_outcome.hpp"
#include "records/time_anchor.hpp"

namespace ozra::pipeline {

class Clock {
public:
    virtual ~Clock() = default;
    // The current instant as YYYY-MM-DDTHH:MM:SSZ.
    virtual std::string now() = 0;
};

class PolicyGate {
public:
    virtual ~PolicyGate() = default;
    // Total: every action gets an outcome.
    virtual records::PolicyOutcome evaluate(const records::ActionDetail& action) = 0;
};

class PiiDetector {
public:
    virtual ~PiiDetector() = default;
    // The names of the fields whose values carry personal data.
    virtual std::vector<std::string> scan(const json::Object& fields) = 0;
};

class ContentGuardrail {
public:
    virtual ~ContentGuardrail() = default;
    // Findings in finding order.
    virtual std::vector<records::GuardrailFindingRecord> scan(const policy::GuardrailInput& input) = 0;
};

class InterruptSource {
public:
    virtual ~InterruptSource() = default;
    // A message stops the action.
    virtual std::optional<std::string> check_interrupt(const std::optional<std::string>& session_id,
                                                       std::string_view workflow, std::string_view account) = 0;
};

class RedactionSaltSource {
public:
    virtual ~RedactionSaltSource() = default;
    // Exactly `count` salts (an implementation that gives fewer makes the commit fail).
    virtual std::vector<protocol::RedactionSalt> salts(std::size_t count) = 0;
};

// What a time-anchor provider answers: a token, no token, or why it failed.
struct NoAnchorToken {};
struct AnchorFailure {
    std::string text;
};
using AnchorAnswer = std::variant<records::TimeAnchor, NoAnchorToken, AnchorFailure>;

class AnchorProvider {
public:
    virtual ~AnchorProvider() = default;
    // `anchored_hash`: the content's anchored hash, 64 lowercase hex digits.
    virtual AnchorAnswer anchor(std::string_view anchored_hash) = 0;
};

}  // namespace ozra::pipeline
