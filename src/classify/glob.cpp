#include "classify/glob.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ozra::classify {

namespace {

// One step of the pattern: a literal byte, "*" or "**".
struct Step {
    enum Kind : std::uint8_t { Byte, Star, DoubleStar } kind;
    char byte;
};

std::vector<Step> steps_of(std::string_view pattern) {
    std::vector<Step> steps;
    steps.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '*') {
            steps.push_back(Step{Step::Byte, pattern[i]});
        } else if (i + 1 < pattern.size() && pattern[i + 1] == '*') {
            steps.push_back(Step{Step::DoubleStar, '*'});
            ++i;
        } else {
            steps.push_back(Step{Step::Star, '*'});
        }
    }
    return steps;
}

// A star may match nothing: from a position before one, the position after it is live too.
void close_over_stars(const std::vector<Step>& steps, std::vector<std::uint8_t>& live) {
    for (std::size_t s = 0; s < steps.size(); ++s)
        if (live[s] && steps[s].kind != Step::Byte) live[s + 1] = 1;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
    // Literal prefix first: most globs fail there, without any set to keep.
    std::size_t lead = 0;
    while (lead < pattern.size() && pattern[lead] != '*') {
        if (lead >= text.size() || pattern[lead] != text[lead]) return false;
        ++lead;
    }
    if (lead == pattern.size()) return lead == text.size();
    pattern.remove_prefix(lead);
    text.remove_prefix(lead);

    const std::vector<Step> steps = steps_of(pattern);
    // live[s]: the text read so far can be matched by the first s steps.
    std::vector<std::uint8_t> live(steps.size() + 1, 0);
    std::vector<std::uint8_t> next(steps.size() + 1, 0);
    std::fill_n(live.begin(), 1, std::uint8_t{1});
    close_over_stars(steps, live);
    for (const char c : text) {
        bool any = false;
        for (std::size_t s = 0; s <= steps.size(); ++s) next[s] = 0;
        for (std::size_t s = 0; s < steps.size(); ++s) {
            if (!live[s]) continue;
            switch (steps[s].kind) {
                case Step::Byte:
                    if (steps[s].byte == c) next[s + 1] = 1, any = true;
                    break;
                case Step::Star:
                    if (c != '/') next[s] = 1, any = true;
                    break;
                case Step::DoubleStar: next[s] = 1, any = true; break;
            }
        }
        if (!any) return false;
        close_over_stars(steps, next);
        live.swap(next);
    }
    return live[steps.size()] != 0;
}

}  // namespace ozra::classify
