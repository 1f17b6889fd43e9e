/*
 * Builds the verdict dict by letting protocol::verdict_members fill the members that member_dict
 * turns into a dict.
 */
#include "verdict_dict.hpp"

#include "member_dict.hpp"

namespace ozra::py {

Outcome<Ref> verdict_to_dict(const protocol::VerifyOutcome& verdict, std::optional<std::string_view> gen_time) {
    return member_dict([&](DictMembers& members) { return protocol::verdict_members(verdict, gen_time, members); });
}

}  // namespace ozra::py
