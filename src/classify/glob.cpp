#include "classify/glob.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <string>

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

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
    // The literal head first: most globs fail there.
    std::size_t lead = 0;
    while (lead < pattern.size() && pattern[lead] != '*') {
        if (lead >= text.size() || pattern[lead] != text[lead]) return false;
        ++lead;
    }
    if (lead == pattern.size()) return lead == text.size();
    pattern.remove_prefix(lead);
    text.remove_prefix(lead);
    return pattern.size() < 64 ? run<SmallSet>(pattern, text) : run<LargeSet>(pattern, text);
}

}  // namespace ozra::classify
