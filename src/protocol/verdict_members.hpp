#pragma once
// The members of a verdict's dict form, in order, handed to a sink. The Python dicts of the
// verification functions and the JSON documents of the standalone verifier are both built
// from this one description, so the two cannot drift apart.
//
// Receipt verdict: "kind"; "trust_level" (Valid) or "detail" (variants with a payload);
// "time_status"; "gen_time" with a trusted time. Every value is a text.
// Chain verdict: "kind", then the variant's fields: "length" and "seq" as numbers,
// "reason" as the receipt verdict's diagnostic text, receipt kinds ("receipt_kind",
// "first", "second") and roles ("required", "role") by their CamelCase names, "key",
// "detail".
#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/chain_outcome.hpp"
#include "protocol/verdict.hpp"

namespace ozra::protocol {

class VerdictMemberSink {
public:
    // Each gives false to stop: the member could not be stored.
    virtual bool text(const char* key, std::string_view value) = 0;
    virtual bool number(const char* key, std::uint64_t value) = 0;

protected:
    ~VerdictMemberSink() = default;
};

// False as soon as the sink refuses a member.
bool verdict_members(const VerifyOutcome& verdict, std::optional<std::string_view> gen_time, VerdictMemberSink& sink);

bool chain_outcome_members(const ChainOutcome& outcome, VerdictMemberSink& sink);

}  // namespace ozra::protocol
