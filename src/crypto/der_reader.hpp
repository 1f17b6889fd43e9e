#pragma once
// A small, bounded reader of DER (X.690 distinguished encoding) for the structures of
// time-stamp tokens and certificates. Elements are views into the caller's buffer: nothing
// is copied, so memory stays proportional to the input. The reader only moves forward
// through definite lengths, never recursing on its own: callers descend one level at a
// time, so the depth they reach is the depth of the structure they expect, whatever the
// input nests. Failures are short texts naming the fault; callers put their context first.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/bytes.hpp"

namespace ozra::crypto::der {

using Bytes = std::span<const std::uint8_t>;

// Identifier octets of the universal types and forms used here (low tag numbers only).
enum Tag : std::uint8_t {
    kBoolean = 0x01,
    kInteger = 0x02,
    kBitString = 0x03,
    kOctetString = 0x04,
    kNull = 0x05,
    kOid = 0x06,
    kUtcTime = 0x17,
    kGeneralizedTime = 0x18,
    kSequence = 0x30,
    kSet = 0x31,
};

// Context-specific tags: [n] in primitive and constructed form.
constexpr std::uint8_t context(unsigned n) { return static_cast<std::uint8_t>(0x80 | n); }
constexpr std::uint8_t context_constructed(unsigned n) { return static_cast<std::uint8_t>(0xA0 | n); }

struct Element {
    std::uint8_t tag = 0;  // the identifier octet
    Bytes whole;           // identifier, length and contents
    Bytes contents;
};

using Result = std::expected<Element, std::string>;

class Reader {
public:
    explicit Reader(Bytes input) : rest_(input) {}

    bool at_end() const { return rest_.empty(); }
    // The identifier octet of the next element; nullopt at the end.
    std::optional<std::uint8_t> peek_tag() const;

    // The next element, whatever its tag. Refuses high tag numbers, indefinite and
    // non-minimal lengths, and lengths running past the input.
    Result any();
    // The next element, which must carry `tag`; `what` names it in the failure text.
    Result expect(std::uint8_t tag, std::string_view what);
    // The next element, an OBJECT IDENTIFIER whose contents oid_text accepts.
    Result expect_oid(std::string_view what);
    // The next element when it carries `tag`; nothing (and nothing read) otherwise.
    std::expected<std::optional<Element>, std::string> optional(std::uint8_t tag);
    // Succeeds when nothing is left; `what` names the enclosing structure.
    std::expected<void, std::string> finish(std::string_view what) const;

private:
    Bytes rest_;
};

// Reads `input` as exactly one element carrying `tag`, nothing after it.
Result single(Bytes input, std::uint8_t tag, std::string_view what);

// The OBJECT IDENTIFIER's contents as dotted decimal text ("1.2.840.113549.1.1.11"). Refuses
// empty contents, a non-minimal or unterminated sub-identifier and arcs beyond 64 bits.
std::expected<std::string, std::string> oid_text(Bytes contents);

// INTEGER contents in minimal two's-complement form (non-empty, no redundant leading
// octet).
std::expected<void, std::string> check_integer(Bytes contents, std::string_view what);

// BOOLEAN contents: one octet, 0x00 or 0xFF.
std::expected<bool, std::string> boolean_value(Bytes contents);

// A BIT STRING's contents split into the count of unused bits and the octets that hold
// the bits (unused bits at most 7, none when there is no octet, and zero as DER wants).
struct BitString {
    std::uint8_t unused_bits = 0;
    Bytes octets;
};
std::expected<BitString, std::string> bit_string(Bytes contents);

// A UTCTime (YYMMDDHHMMSSZ, years 1950..2049) or GeneralizedTime (YYYYMMDDHHMMSSZ), as
// seconds since the Unix epoch (negative before 1970). No fractions, no offsets.
std::expected<std::int64_t, std::string> time_value(const Element& element);

// AlgorithmIdentifier: SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }.
struct AlgorithmIdentifier {
    Bytes oid;  // the OBJECT IDENTIFIER's contents
    std::optional<Element> parameters;
};
std::expected<AlgorithmIdentifier, std::string> algorithm_identifier(const Element& sequence);

// SubjectPublicKeyInfo: SEQUENCE { algorithm AlgorithmIdentifier, subjectPublicKey BIT STRING }.
struct PublicKeyInfo {
    AlgorithmIdentifier algorithm;
    BitString key;
};
std::expected<PublicKeyInfo, std::string> public_key_info(const Element& sequence);

// The contents of a well-formed OBJECT IDENTIFIER equal the dotted text `oid`.
bool oid_is(Bytes contents, std::string_view oid);

// The encoding of an identifier octet and a definite length, as DER writes them.
std::string header(std::uint8_t tag, std::size_t length);

// Hexadecimal of an identifier octet ("0x30"), for failure texts.
std::string tag_text(std::uint8_t tag);

using platform::as_text;
using platform::same_bytes;

}  // namespace ozra::crypto::der
