#pragma once
// The path-glob test of the taxonomy, anchored at both ends and byte for byte: "*" matches
// any run of bytes without "/", "**" any run at all; nothing else is special ("?",
// brackets and backslash are literal). "/v*/charges*" matches /v1/charges_list but not
// /v1/charges/abc; "**/.env" matches /srv/app/.env but not .env.
//
// The pattern is run as a set of positions over the text, one pass, so that time grows
// with pattern length times text length and memory with the pattern alone, whatever the
// pattern (no backtracking, so "*a*a*a*a*b" against a long text stays cheap). The literal
// head and tail are compared first, and a middle that is a run of stars or one literal
// between two runs is decided without the set of positions.
#include <string_view>

namespace ozra::classify {

bool glob_match(std::string_view pattern, std::string_view text);

// The same test run by the set of positions alone, none of the shortcuts above: the
// yardstick the shortcuts are checked against.
bool glob_match_positions(std::string_view pattern, std::string_view text);

}  // namespace ozra::classify
