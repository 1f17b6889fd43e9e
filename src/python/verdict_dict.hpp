#pragma once
// A receipt verdict as the Python dict the verification functions return: "kind", then
// "trust_level" (Valid) or "detail" (the variants with a payload), then "time_status"
// and, when the receipt's time anchor verified, "gen_time". Every key and value is a str.
#include <optional>
#include <string_view>

#include "protocol/verdict.hpp"
#include "ref.hpp"
#include "failure.hpp"

namespace ozra::py {

Outcome<Ref> verdict_to_dict(const protocol::VerifyOutcome& verdict, std::optional<std::string_view> gen_time);

}  // namespace ozra::py
