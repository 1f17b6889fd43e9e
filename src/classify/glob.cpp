#include "classify/glob.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace ozra::classify {

namespace {

// The live positions, as pattern offsets: position i means "the text read so far is
// matched by pattern[0, i)". Offsets only ever name the start of a step (a literal byte,
// "*" or "**") or the end of the pattern.
class SmallSet {  // patterns shorter than 64 bytes: no allocation
public:
    explicit SmallSet(std::size_t) {}
    bool test(std::size_t i) const { return (bits_ >> i) & 1u; }
    void set(std::size_t i) { bits_ |= std::uint64_t{1} << i; }
    void clear() { bits_ = 0; }
    bool any() const { return bits_ != 0; }

private:
    std::uint64_t bits_ = 0;
};

class LargeSet {
public:
    explicit LargeSet(std::size_t n) : bits_(n, '\0') {}
    bool test(std::size_t i) const { return bits_[i] != '\0'; }
    void set(std::size_t i) { bits_[i] = '\1'; }
    void clear() { bits_.assign(bits_.size(), '\0'); }
    bool any() const { return bits_.find('\1') != std::string::npos; }

private:
    std::string bits_;
};

bool double_star_at(std::string_view p, std::size_t i) { return i + 1 < p.size() && p[i + 1] == '*'; }

// A star may match nothing: from a live position before one, the position after it is live
// too. Later positions are visited after the ones that make them live, so chains close.
template <class Set>
void close_over_stars(std::string_view p, Set& live) {
    for (std::size_t i = 0; i < p.size(); ++i)
        if (p[i] == '*' && live.test(i)) live.set(double_star_at(p, i) ? i + 2 : i + 1);
}

template <class Set>
bool run(std::string_view p, std::string_view text) {
    Set live(p.size() + 1);
    Set next(p.size() + 1);
    live.set(0);
    close_over_stars(p, live);
    for (const char c : text) {
        next.clear();
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (!live.test(i)) continue;
            if (p[i] != '*') {
                if (p[i] == c) next.set(i + 1);
            } else if (double_star_at(p, i) || c != '/') {
                next.set(i);  // "**" takes any byte, "*" any but "/"
            }
        }
        if (!next.any()) return false;
        close_over_stars(p, next);
        std::swap(live, next);
    }
    return live.test(p.size());
}

// A run of stars matches any text when it holds a "**", else any text without "/".
bool star_run_matches(std::string_view stars, std::string_view text) {
    return stars.size() > 1 || text.find('/') == std::string_view::npos;
}

// `stars literal stars` (the literal without stars, both runs non-empty): some occurrence
// of the literal must leave each side to its run. A single star's side must hold no "/",
// so the occurrence starts at or before the first "/" and ends after the last one.
bool one_literal_matches(std::string_view lead, std::string_view literal, std::string_view trail,
                         std::string_view text) {
    const std::size_t first_slash = lead.size() > 1 ? text.size() : std::min(text.find('/'), text.size());
    const std::size_t last_slash = text.rfind('/');
    for (std::size_t at = text.find(literal); at != std::string_view::npos && at <= first_slash;
         at = text.find(literal, at + 1)) {
        const std::size_t end = at + literal.size();
        if (trail.size() > 1 || last_slash == std::string_view::npos || last_slash < end) return true;
    }
    return false;
}

}  // namespace

bool glob_match_positions(std::string_view pattern, std::string_view text) {
    return pattern.size() < 64 ? run<SmallSet>(pattern, text) : run<LargeSet>(pattern, text);
}

GlobParts glob_parts(std::string_view pattern) {
    GlobParts parts;
    const std::size_t first = pattern.find('*');
    if (first == std::string_view::npos) return parts;
    parts.head_end = first;
    parts.tail_start = pattern.rfind('*') + 1;
    parts.literal_start = pattern.find_first_not_of('*', first);
    if (parts.literal_start >= parts.tail_start) {
        parts.middle = GlobParts::Middle::Stars;
        return parts;
    }
    parts.literal_end = pattern.find_last_not_of('*', parts.tail_start - 1) + 1;
    const bool one_literal =
        pattern.substr(parts.literal_start, parts.literal_end - parts.literal_start).find('*') == std::string_view::npos;
    parts.middle = one_literal ? GlobParts::Middle::OneLiteral : GlobParts::Middle::Positions;
    return parts;
}

bool glob_match(std::string_view pattern, const GlobParts& parts, std::string_view text) {
    if (parts.middle == GlobParts::Middle::None) return pattern == text;
    // The literal head and tail first (most globs fail there); what lies between them
    // begins and ends with a star.
    const std::string_view head = pattern.substr(0, parts.head_end);
    if (!text.starts_with(head)) return false;
    const std::string_view tail = pattern.substr(parts.tail_start);
    if (text.size() < head.size() + tail.size() || !text.ends_with(tail)) return false;
    text = text.substr(head.size(), text.size() - head.size() - tail.size());
    switch (parts.middle) {
        case GlobParts::Middle::Stars:
            return star_run_matches(pattern.substr(parts.head_end, parts.tail_start - parts.head_end), text);
        case GlobParts::Middle::OneLiteral:
            return one_literal_matches(pattern.substr(parts.head_end, parts.literal_start - parts.head_end),
                                       pattern.substr(parts.literal_start, parts.literal_end - parts.literal_start),
                                       pattern.substr(parts.literal_end, parts.tail_start - parts.literal_end), text);
        case GlobParts::Middle::None:
        case GlobParts::Middle::Positions: break;
    }
    return glob_match_positions(pattern.substr(parts.head_end, parts.tail_start - parts.head_end), text);
}

bool glob_match(std::string_view pattern, std::string_view text) {
    return glob_match(pattern, glob_parts(pattern), text);
}

}  // namespace ozra::classify
