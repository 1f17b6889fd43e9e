#pragma once
// Loading a policy: the TOML text read into rules, the load-time dangerous-lane floor, and
// the rules put in evaluation order. A failed load leaves nothing behind.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "policy/policy_model.hpp"
#include "records/action_content.hpp"

namespace ozra::policy {

// The deepest a condition value may nest (arrays and tables): what the gate records of a
// matched condition is signed four levels below the receipt's content.
inline constexpr std::size_t kMaxConditionValueNesting = records::kMaxContentNesting - 4;

// An enabled allow rule that would let a dangerous action through without a narrowing
// condition: its id and its verb (payment, data_export, account_change, delete or any).
struct FloorViolation {
    std::string rule_id;
    VerbMatch verb;

    friend bool operator==(const FloorViolation&, const FloorViolation&) = default;
};

struct PolicyLoadError {
    enum class Kind : std::uint8_t { Read, Parse, Floor };
    Kind kind = Kind::Parse;
    std::string text;        // Read: the I/O error's text; Parse: the TOML reader's rendered text
    FloorViolation floor{};  // Floor
};

// The sentence naming the offending rule and verb.
std::string fmt_floor_violation(const FloorViolation& violation);

// "reading ozra.toml: ...", "parsing ozra.toml: ..." or "policy violates the
// dangerous-lane floor: ...".
std::string fmt_policy_load_error(const PolicyLoadError& error);

// A policy document (UTF-8 text) loaded: Parse for a syntax or schema error, Floor for the
// first enabled allow rule in file order that the floor refuses. Pure: no file, no state.
std::expected<PolicySet, PolicyLoadError> parse_policy(std::string_view text);

// Rules put in evaluation order: ascending `order`, equal orders kept as given.
PolicySet policy_set_from_rules(std::vector<PolicyRule> rules);

}  // namespace ozra::policy
