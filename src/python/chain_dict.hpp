#pragma once
// A chain verdict as the Python dict every chain function returns: "kind" first, then the
// variant's fields. "seq" and "length" are ints; "reason" is the receipt verdict's
// diagnostic text; receipt kinds ("receipt_kind", "first", "second") and roles
// ("required", "role") are their CamelCase names.
#include "failure.hpp"
#include "protocol/chain_outcome.hpp"
#include "ref.hpp"

namespace ozra::py {

Outcome<Ref> chain_outcome_to_dict(const protocol::ChainOutcome& outcome);

}  // namespace ozra::py
