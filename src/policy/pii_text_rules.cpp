#include "policy/pii_text_rules.hpp"

#include <cstddef>
#include <cstdint>

#include "platform/white_space.hpp"

namespace ozra::policy {

const std::array<std::string_view, 18> credential_prefixes{
    "sk_", "pk_", "rk_", "sk-",                 // secret, publishable, restricted API keys
    "ghp_", "gho_", "ghu_", "ghs_", "ghr_",     // source hosting: personal, OAuth, user, server, refresh
    "glpat-",                                   // source hosting: personal access token
    "xoxb-", "xoxp-", "xoxa-", "xoxr-",         // messaging: bot, user, app, refresh
    "akia", "asia", "aiza",                     // cloud: long-term and temporary key ids, API key
    "ya29.",                                    // OAuth access token
};

namespace {

// ---- cutting texts into tokens

// The three kinds of tokens nest: every cut of an address token also cuts value tokens, and
// every cut of a value token also cuts word tokens. So one pass serves all three; a byte's
// level says which kinds it cuts.
enum CutLevel : std::uint8_t { kNoCut = 0, kCutsWords = 1, kCutsValues = 2, kCutsAll = 3 };

constexpr std::array<std::uint8_t, 128> cut_levels() {
    std::array<std::uint8_t, 128> level{};
    for (char c : std::string_view("\t\n\v\f\r \",[]{}")) level[static_cast<unsigned char>(c)] = kCutsAll;
    level[':'] = kCutsValues;
    level['('] = kCutsWords;
    level[')'] = kCutsWords;
    return level;
}
constexpr std::array<std::uint8_t, 128> kCutLevel = cut_levels();

// The cut at `at`, if any: its level and its length (White_Space beyond ASCII, which only
// the lead bytes C2, E1, E2 and E3 start, cuts every kind).
struct Cut {
    std::uint8_t level = kNoCut;
    std::size_t length = 1;
};

Cut cut_at(std::string_view s, std::size_t at) noexcept {
    const auto b = static_cast<unsigned char>(s[at]);
    if (b < 0x80) return {kCutLevel[b], 1};
    if (b == 0xC2 || (b >= 0xE1 && b <= 0xE3)) {
        if (const std::size_t length = platform::white_space_length_at(s, at)) return {kCutsAll, length};
    }
    return {};
}

constexpr auto no_token = [](std::string_view) noexcept { return false; };

// Whether one of the tests holds for a token of its kind in `s`.
template <class Word, class Value, class Address>
bool any_token(std::string_view s, Word word, Value value, Address address) {
    std::size_t word_start = 0, value_start = 0, address_start = 0;
    std::size_t i = 0;
    const auto close = [&](std::uint8_t level, std::size_t end) {
        if (end > word_start && word(s.substr(word_start, end - word_start))) return true;
        if (level >= kCutsValues && end > value_start && value(s.substr(value_start, end - value_start))) return true;
        return level >= kCutsAll && end > address_start && address(s.substr(address_start, end - address_start));
    };
    while (i < s.size()) {
        const Cut cut = cut_at(s, i);
        if (cut.level == kNoCut) {
            ++i;
            continue;
        }
        if (close(cut.level, i)) return true;
        i += cut.length;
        word_start = i;
        if (cut.level >= kCutsValues) value_start = i;
        if (cut.level >= kCutsAll) address_start = i;
    }
    return close(kCutsAll, s.size());
}

template <class Test>
bool any_word_token(std::string_view s, Test test) {
    return any_token(s, test, no_token, no_token);
}
template <class Test>
bool any_value_token(std::string_view s, Test test) {
    return any_token(s, no_token, test, no_token);
}

// ---- characters

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) noexcept { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Plain loops: the tokens are mostly short, where a library call costs more than the scan.
std::size_t index_of(std::string_view s, char c, std::size_t from = 0) noexcept {
    for (std::size_t i = from; i < s.size(); ++i)
        if (s[i] == c) return i;
    return std::string_view::npos;
}
bool contains(std::string_view s, char c) noexcept { return index_of(s, c) != std::string_view::npos; }

// The base64url value of a character, or -1.
int base64url_value(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (is_digit(c)) return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// ---- word-token rules

bool is_credential_token(std::string_view t) noexcept {
    if (t.size() < 8) return false;
    for (std::string_view prefix : credential_prefixes) {
        std::size_t k = 0;
        while (k < prefix.size() && lower(t[k]) == prefix[k]) ++k;
        if (k == prefix.size()) return true;
    }
    return false;
}

bool is_email_token(std::string_view t) noexcept {
    const std::size_t at = index_of(t, '@');
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view domain = t.substr(at + 1);
    return contains(domain, '.') && domain.front() != '.' && t.back() != '.';
}

bool is_ssn_token(std::string_view t) noexcept {
    if (t.size() != 11 || t[3] != '-' || t[6] != '-') return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (i != 3 && i != 6 && !is_digit(t[i])) return false;
    return true;
}

bool word_token_has_pii(std::string_view t) noexcept {
    return is_credential_token(t) || is_email_token(t) || is_ssn_token(t);
}

// ---- value-token rules

bool is_json_web_token(std::string_view t) noexcept {
    // Pieces of 8, 2 and 2 with their dots; a first piece that decodes to "{" starts with "e".
    if (t.size() < 14 || t[0] != 'e') return false;
    const std::size_t first_dot = index_of(t, '.');
    if (first_dot == std::string_view::npos || first_dot < 8) return false;
    const std::size_t second_dot = index_of(t, '.', first_dot + 1);
    if (second_dot == std::string_view::npos || second_dot - first_dot - 1 < 2) return false;
    if (t.size() - second_dot - 1 < 2 || contains(t.substr(second_dot + 1), '.')) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (i != first_dot && i != second_dot && base64url_value(t[i]) < 0) return false;
    // The first two bytes come from the first 18 bits, that is the first three characters.
    const auto bits = static_cast<std::uint32_t>(base64url_value(t[0]) << 12 | base64url_value(t[1]) << 6 |
                                                 base64url_value(t[2]));
    return (bits >> 10) == 0x7B && ((bits >> 2) & 0xFF) == 0x22;
}

bool value_token_has_pii(std::string_view t) noexcept {
    return is_json_web_token(t) || is_iban(t) || is_phone_number(t);
}

// ---- address-token rules

bool is_ipv4_piece(std::string_view piece) noexcept {
    if (piece.empty() || piece.size() > 3) return false;
    if (piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return false;
    unsigned value = 0;
    for (char c : piece) {
        if (!is_digit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 255;
}

bool is_ipv4(std::string_view t) noexcept {
    if (t.size() < 7 || t.size() > 15) return false;
    std::size_t pieces = 0;
    for (;;) {
        const std::size_t dot = index_of(t, '.');
        if (!is_ipv4_piece(t.substr(0, dot)) || ++pieces > 4) return false;
        if (dot == std::string_view::npos) return pieces == 4;
        t.remove_prefix(dot + 1);
    }
}

bool is_ipv6_like(std::string_view t) noexcept {
    std::size_t double_colons = 0;
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i] == ':' && t[i + 1] == ':') {
            ++double_colons;
            ++i;  // occurrences do not overlap
        }
    }
    if (double_colons > 1) return false;
    std::size_t pieces = 0;
    std::size_t filled = 0;
    for (;;) {
        const std::size_t colon = index_of(t, ':');
        const std::string_view piece = t.substr(0, colon);
        ++pieces;
        if (!piece.empty()) {
            if (piece.size() > 4) return false;
            for (char c : piece)
                if (!is_hex(c)) return false;
            ++filled;
        }
        if (colon == std::string_view::npos) break;
        t.remove_prefix(colon + 1);
    }
    return pieces > 2 && filled >= 2;
}

bool is_mac_like(std::string_view t, char separator) noexcept {
    if (t.size() != 17) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i % 3 == 2 ? t[i] != separator : !is_hex(t[i])) return false;
    }
    return true;
}

bool is_network_address(std::string_view t) noexcept {
    if (is_ipv4(t)) return true;
    if (contains(t, ':')) return is_ipv6_like(t) || is_mac_like(t, ':');
    return contains(t, '-') && is_mac_like(t, '-');
}

}  // namespace

bool has_credential_token(std::string_view s) noexcept { return any_word_token(s, is_credential_token); }
bool has_email_address(std::string_view s) noexcept { return any_word_token(s, is_email_token); }
bool has_social_security_number(std::string_view s) noexcept { return any_word_token(s, is_ssn_token); }

bool luhn_valid(std::string_view digits) noexcept {
    if (digits.size() < 13 || digits.size() > 19) return false;
    unsigned sum = 0;
    bool doubled = false;  // the rightmost digit counts as it is
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (!is_digit(*it)) return false;
        const auto d = static_cast<unsigned>(*it - '0');
        sum += doubled ? (d >= 5 ? 2 * d - 9 : 2 * d) : d;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

bool has_card_number(std::string_view s) noexcept {
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        while (i < n && !is_digit(s[i])) ++i;
        // A run's digits go into a short buffer; a run of more than 19 digits can never pass,
        // so only its length is kept on.
        char run[20];
        std::size_t count = 0;
        while (i < n) {
            if (is_digit(s[i])) {
                if (count < sizeof run) run[count] = s[i];
                if (count <= sizeof run) ++count;
                ++i;
            } else if ((s[i] == ' ' || s[i] == '-') && i + 1 < n && is_digit(s[i + 1])) {
                ++i;
            } else {
                break;
            }
        }
        if (count <= 19 && luhn_valid(std::string_view(run, count))) return true;
    }
    return false;
}

bool has_json_web_token(std::string_view s) noexcept { return any_value_token(s, is_json_web_token); }

bool has_pem_block(std::string_view s) noexcept { return s.find("-----BEGIN ") != std::string_view::npos; }

bool is_iban(std::string_view text) noexcept {
    if (text.size() < 15) return false;  // removing blanks only shortens it
    char iban[34];
    std::size_t length = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (is_letter(c) || is_digit(c)) {
            if (length == sizeof iban) return false;
            iban[length++] = c;
            ++i;
            continue;
        }
        const std::size_t blank = platform::white_space_length_at(text, i);
        if (blank == 0) return false;
        i += blank;
    }
    if (length < 15 || !is_letter(iban[0]) || !is_letter(iban[1]) || !is_digit(iban[2]) || !is_digit(iban[3]))
        return false;
    unsigned r = 0;
    for (std::size_t k = 0; k < length; ++k) {
        const char c = iban[(k + 4) % length];  // the first four characters moved to the end
        if (is_digit(c))
            r = (10 * r + static_cast<unsigned>(c - '0')) % 97;
        else
            r = (100 * r + static_cast<unsigned>(lower(c) - 'a' + 10)) % 97;
    }
    return r == 1;
}

bool text_has_iban(std::string_view s) noexcept { return is_iban(s) || any_value_token(s, is_iban); }

bool text_has_ip_address(std::string_view s) noexcept { return any_token(s, no_token, no_token, is_network_address); }

bool is_phone_number(std::string_view text) noexcept {
    std::size_t digits = 0;
    bool separated = false;
    for (char c : text) {
        if (is_digit(c)) {
            ++digits;
        } else if (c == ' ' || c == '(' || c == ')' || c == '-' || c == '.') {
            separated = true;
        } else if (c != '+') {
            return false;
        }
    }
    if (!text.empty() && text.front() == '+') return digits >= 8 && digits <= 15;
    return separated && digits >= 10 && digits <= 12;
}

bool text_has_phone_number(std::string_view s) noexcept {
    return is_phone_number(s) || any_value_token(s, is_phone_number);
}

bool text_has_pii(std::string_view s, bool under_pii_key) noexcept {
    if (under_pii_key && !platform::is_unicode_blank(s)) return true;
    // The whole-text rules first: each stops early on ordinary prose.
    if (has_pem_block(s) || is_iban(s) || is_phone_number(s) || has_card_number(s)) return true;
    // Lambdas rather than function pointers, so that the tests are inlined into the scan.
    return any_token(
        s, [](std::string_view t) { return word_token_has_pii(t); },
        [](std::string_view t) { return value_token_has_pii(t); }, [](std::string_view t) { return is_network_address(t); });
}

}  // namespace ozra::policy
