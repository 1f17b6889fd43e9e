#pragma once
// The content rules of the personal-data detector: what in a text counts as personal data
// or a credential, whatever the field is called. Every rule is a hand-written scanner, linear
// in the length of the text; any bytes are accepted (bytes that are not well-formed UTF-8 are
// ordinary token characters, never white space).
//
// Texts are cut into tokens at Unicode White_Space and, depending on the rule, at some ASCII
// punctuation, which belongs to no token; empty pieces are dropped:
//   word tokens    cut also at  " , : ( ) [ ] { }
//   value tokens   cut also at  " , : [ ] { }        (parentheses stay inside)
//   address tokens cut also at  " , [ ] { }          (parentheses and the colon stay inside)
#include <array>
#include <string_view>

namespace ozra::policy {

// Prefixes of credential tokens issued by outside providers, in lower case: secret,
// publishable and restricted API keys; personal, OAuth, user-to-server, server-to-server and
// refresh tokens of one source-hosting service and the personal access token of another;
// bot, user, app and refresh tokens of a messaging service; long-term and temporary cloud
// access-key ids and a cloud API key; an OAuth access token.
extern const std::array<std::string_view, 18> credential_prefixes;

// A word token of at least 8 bytes that starts, ASCII letters lower-cased, with a credential
// prefix.
bool has_credential_token(std::string_view s) noexcept;
// A word token with an "@" after its first byte, a "." somewhere after that first "@" but not
// right after it, and no "." at its end.
bool has_email_address(std::string_view s) noexcept;
// A word token of the form DDD-DD-DDDD (ASCII digits).
bool has_social_security_number(std::string_view s) noexcept;
// A run of ASCII digits, each single blank or hyphen between two digits skipped, that passes
// luhn_valid.
bool has_card_number(std::string_view s) noexcept;
// A value token of three "."-separated base64url pieces (at least 8, 2 and 2 characters)
// whose first piece decodes to a text that starts with {" (a JSON object).
bool has_json_web_token(std::string_view s) noexcept;
// The begin marker of PEM armour: "-----BEGIN ".
bool has_pem_block(std::string_view s) noexcept;
// `s` itself, or one of its value tokens, passes is_iban.
bool text_has_iban(std::string_view s) noexcept;
// An address token that is an IPv4 address, an IPv6-like address or a MAC-like address.
bool text_has_ip_address(std::string_view s) noexcept;
// `s` itself, or one of its value tokens, passes is_phone_number.
bool text_has_phone_number(std::string_view s) noexcept;

// 13 to 19 ASCII digits whose Luhn sum is a multiple of 10.
bool luhn_valid(std::string_view digits) noexcept;
// Without its White_Space: 15 to 34 ASCII letters and digits, two letters then two digits,
// and the ISO 13616 remainder (mod 97) of the rearranged text is 1.
bool is_iban(std::string_view text) noexcept;
// Only digits and " ()+-.": with a leading "+", 8 to 15 digits; otherwise at least one of
// " ()-." and 10 to 12 digits.
bool is_phone_number(std::string_view text) noexcept;

// Whether a text value carries personal data: any of the rules above, or, under a field
// whose name marks it as personal, any text that is not blank.
bool text_has_pii(std::string_view s, bool under_pii_key) noexcept;

}  // namespace ozra::policy
