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
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ozra::classify {

bool glob_match(std::string_view pattern, std::string_view text);

// Where the parts of a pattern lie (offsets into it): the literal head [0, head_end), the
// literal tail [tail_start, end), and between them star runs around the literal
// [literal_start, literal_end). Worked out once per pattern, it spares each test the
// scanning.
struct GlobParts {
    enum class Middle : std::uint8_t {
        None,        // no star: the pattern is one literal
        Stars,       // only stars between head and tail
        OneLiteral,  // star run, a literal without stars, star run
        Positions,   // anything else: the set of positions
    };
    Middle middle = Middle::None;
    std::size_t head_end = 0;
    std::size_t tail_start = 0;
    std::size_t literal_start = 0;
    std::size_t literal_end = 0;
};

GlobParts glob_parts(std::string_view pattern);

// `parts` must be glob_parts(pattern).
bool glob_match(std::string_view pattern, const GlobParts& parts, std::string_view text);

// The same test run by the set of positions alone, none of the shortcuts above: the
// yardstick the shortcuts are checked against.
bool glob_match_positions(std::string_view pattern, std::string_view text);

}  // namespace ozra::classify
