/*
 * Maps a timeout word to its behaviour, falling back to Deny for any unknown word, and compares a
 * time text with a deadline by unsigned bytes.
 */
#include "records/approval_terms.hpp"

#include <algorithm>

namespace ozra::records {

OnTimeout on_timeout_from_word(std::string_view word) noexcept {
    if (word == "escalate") return OnTimeout::Escalate;
    if (word == "auto_approve") return OnTimeout::AutoApprove;
    return OnTimeout::Deny;
}

bool deadline_reached(std::string_view now, std::string_view expires_at) noexcept {
    // Explicitly unsigned: a byte above 0x7F must sort after every ASCII byte.
    const auto as_byte = [](char c) { return static_cast<unsigned char>(c); };
    const bool before = std::lexicographical_compare(now.begin(), now.end(), expires_at.begin(), expires_at.end(),
                                                     [&](char a, char b) { return as_byte(a) < as_byte(b); });
    // Reached unless now sorts strictly first: equal texts reach it, and a prefix such as "10"
    // against "100" does not.
    return !before;
}

}  // namespace ozra::records
