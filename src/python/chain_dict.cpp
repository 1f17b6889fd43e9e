/*
 * Builds the chain verdict dict from the members that protocol::chain_outcome_members supplies to
 * member_dict.
 */
#include "chain_dict.hpp"

#include "member_dict.hpp"

namespace ozra::py {

Outcome<Ref> chain_outcome_to_dict(const protocol::ChainOutcome& outcome) {
    return member_dict([&](DictMembers& members) { return protocol::chain_outcome_members(outcome, members); });
}

}  // namespace ozra::py
