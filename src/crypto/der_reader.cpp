/*
 * Reads DER-encoded data one element at a time and decodes the primitive types that certificates
 * and public keys use. A Reader holds the unread rest of its input, and each successful read
 * splits one tag-length-value element off the front, giving both the whole encoding and the
 * contents. A failed read leaves the rest unchanged. The free functions check or decode an
 * element's contents, while the composite readers open a SEQUENCE with a new Reader, take its
 * fields in order and call finish so that no extra field goes unnoticed. Each error is a text
 * prefixed with the field that failed.
 */
#include "crypto/der_reader.hpp"

#include <cstdio>

#include "platform/calendar.hpp"

namespace ozra::crypto::der {
namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
    // Years are counted from March so that the leap day falls at the end; January and February
    // belong to the previous year.
    year -= month <= 2 ? 1 : 0;
    // era is the 400-year cycle, rounded toward negative infinity for years below 0: year -1 gives
    // era -1.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yoe = year - era * 400;
    const std::int64_t mp = month > 2 ? month - 3 : month + 9;
    // (153*mp+2)/5 is the number of days before month mp when months are counted from March.
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day number of 1970-01-01 in this scheme. For that date year becomes 1969, era
    // 4, yoe 369, doy 306 and doe 135080, and 4*146097 + 135080 = 719468, so the result is 0.
    return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::uint8_t> Reader::peek_tag() const {
    if (rest_.empty()) return std::nullopt;
    return rest_[0];
}

Result Reader::any() {
    if (rest_.empty()) return fail("unexpected end of input");
    const std::uint8_t tag = rest_[0];
    // When the low five bits are all set, the tag number continues in the following octets, and
    // this reader refuses that form.
    if ((tag & 0x1F) == 0x1F) return fail("high tag numbers are not supported (identifier " + tag_text(tag) + ")");
    if (rest_.size() < 2) return fail("truncated element header");
    const std::uint8_t first = rest_[1];
    std::size_t length = 0;
    std::size_t head = 2;
    // Short form: a first length octet below 0x80 is the length itself.
    if (first < 0x80) {
        length = first;
    } else if (first == 0x80) {
        return fail("indefinite length is not DER");
    } else {
        // Long form: the low seven bits count the length octets that follow. At most four are
        // read, so the length fits in 32 bits.
        const std::size_t count = first & 0x7F;
        if (count > 4) return fail("length of " + std::to_string(count) + " octets is too large");
        if (rest_.size() < 2 + count) return fail("truncated element header");
        // DER requires the minimal length form: no leading zero octet, and the long form only for
        // lengths of 0x80 or more. So 81 7F is refused while 81 80 is accepted.
        if (rest_[2] == 0) return fail("length in non-minimal form");
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | rest_[2 + i];
        if (length < 0x80) return fail("length in non-minimal form");
        head = 2 + count;
    }
    // The earlier checks ensure that rest_ holds at least head octets, so this subtraction cannot
    // wrap.
    if (length > rest_.size() - head) {
        return fail("element of " + std::to_string(length) + " octets runs past the end of its input (" +
                    std::to_string(rest_.size() - head) + " left)");
    }
    // whole spans the header and the contents, while contents spans only the value; both are views
    // into the Reader's input.
    Element element{tag, rest_.first(head + length), rest_.subspan(head, length)};
    rest_ = rest_.subspan(head + length);
    return element;
}

Result Reader::expect(std::uint8_t tag, std::string_view what) {
    if (rest_.empty()) return fail(std::string(what) + ": missing (input ends)");
    // The tag is compared before any(), so a missing or different field is reported with the
    // expected identifier and nothing is consumed.
    if (rest_[0] != tag) {
        return fail(std::string(what) + ": expected identifier " + tag_text(tag) + ", found " + tag_text(rest_[0]));
    }
    auto element = any();
    if (!element) return fail(std::string(what) + ": " + element.error());
    return element;
}

Result Reader::expect_oid(std::string_view what) {
    auto element = expect(kOid, what);
    if (!element) return element;
    // The contents must decode as an OID, but the element is returned with its raw contents.
    if (auto text = oid_text(element->contents); !text) return fail(std::string(what) + ": " + text.error());
    return element;
}

std::expected<std::optional<Element>, std::string> Reader::optional(std::uint8_t tag) {
    // A different tag or the end of input is not an error: the field counts as absent and the
    // Reader does not move. Only a malformed element that carries the tag fails.
    if (rest_.empty() || rest_[0] != tag) return std::optional<Element>();
    auto element = any();
    if (!element) return fail(element.error());
    return std::optional<Element>(*element);
}

std::expected<void, std::string> Reader::finish(std::string_view what) const {
    if (!rest_.empty()) {
        return fail(std::string(what) + ": " + std::to_string(rest_.size()) + " unexpected octets after its last field");
    }
    return {};
}

// Parses the input as exactly one element with the given tag; the error counts any trailing
// octets.
Result single(Bytes input, std::uint8_t tag, std::string_view what) {
    Reader reader(input);
    auto element = reader.expect(tag, what);
    if (!element) return element;
    if (!reader.at_end()) {
        return fail(std::string(what) + ": " + std::to_string(input.size() - element->whole.size()) +
                    " octets follow the element");
    }
    return element;
}

std::expected<std::string, std::string> oid_text(Bytes contents) {
    if (contents.empty()) return fail("empty object identifier");
    // Every sub-identifier ends on an octet with bit 7 clear, so a set bit on the last octet means
    // the encoding is cut off.
    if ((contents.back() & 0x80) != 0) return fail("object identifier ends inside a sub-identifier");
    std::string text;
    bool first = true;
    std::size_t i = 0;
    while (i < contents.size()) {
        // A sub-identifier that starts with 0x80 has a leading zero group, which DER forbids.
        if (contents[i] == 0x80) return fail("object identifier sub-identifier in non-minimal form");
        std::uint64_t value = 0;
        while (true) {
            const std::uint8_t b = contents[i++];
            // The check comes before the shift, so the next seven bits cannot push a set bit past
            // bit 63.
            if (value > (UINT64_MAX >> 7)) return fail("object identifier arc exceeds 64 bits");
            value = (value << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) break;
        }
        if (first) {
            // The first sub-identifier packs two arcs as 40*X+Y, with X at most 2, so every value
            // of 80 or more belongs to arc 2. For example, 42 reads as 1.2 and 85 as 2.5, and
            // contents 2A 86 48 give 1.2.840.
            const std::uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
            text = std::to_string(top) + "." + std::to_string(value - top * 40);
            first = false;
        } else {
            text += "." + std::to_string(value);
        }
    }
    return text;
}

std::expected<void, std::string> check_integer(Bytes contents, std::string_view what) {
    if (contents.empty()) return fail(std::string(what) + ": empty INTEGER");
    // A leading 00 is allowed only when the next octet's top bit is set (00 80 is 128), and a
    // leading FF only when it is clear. Encodings such as 00 7F or FF 80 could drop their first
    // octet.
    if (contents.size() > 1 && ((contents[0] == 0x00 && (contents[1] & 0x80) == 0) ||
                                (contents[0] == 0xFF && (contents[1] & 0x80) != 0))) {
        return fail(std::string(what) + ": INTEGER in non-minimal form");
    }
    return {};
}

std::expected<bool, std::string> boolean_value(Bytes contents) {
    // DER allows only 00 for false and FF for true.
    if (contents.size() != 1 || (contents[0] != 0x00 && contents[0] != 0xFF)) return fail("BOOLEAN is not DER");
    return contents[0] == 0xFF;
}

std::expected<BitString, std::string> bit_string(Bytes contents) {
    if (contents.empty()) return fail("BIT STRING without its unused-bits octet");
    const std::uint8_t unused = contents[0];
    if (unused > 7) return fail("BIT STRING with " + std::to_string(unused) + " unused bits");
    Bytes octets = contents.subspan(1);
    if (octets.empty() && unused != 0) return fail("empty BIT STRING with unused bits");
    // The unused bits are the low bits of the last octet and must be zero: with 3 unused bits the
    // mask is 0x07.
    if (unused != 0 && (octets.back() & ((1u << unused) - 1)) != 0) return fail("BIT STRING padding bits are not zero");
    return BitString{unused, octets};
}

std::expected<std::int64_t, std::string> time_value(const Element& element) {
    const std::string_view text = as_text(element.contents);
    std::int64_t year = 0;
    std::size_t at = 0;
    if (element.tag == kUtcTime) {
        if (text.size() != 13 || text.back() != 'Z') return fail("UTCTime is not of the form YYMMDDHHMMSSZ");
        const int yy = platform::fixed_digits(text, 0, 2);
        if (yy < 0) return fail("UTCTime has a non-digit");
        // Two-digit years 50 to 99 mean 1950 to 1999, and 00 to 49 mean 2000 to 2049.
        year = yy < 50 ? 2000 + yy : 1900 + yy;
        at = 2;
    } else if (element.tag == kGeneralizedTime) {
        if (text.size() != 15 || text.back() != 'Z') return fail("GeneralizedTime is not of the form YYYYMMDDHHMMSSZ");
        const int yyyy = platform::fixed_digits(text, 0, 4);
        if (yyyy < 0) return fail("GeneralizedTime has a non-digit");
        year = yyyy;
        at = 4;
    } else {
        return fail("expected UTCTime or GeneralizedTime, found identifier " + tag_text(element.tag));
    }
    const int month = platform::fixed_digits(text, at, 2);
    const int day = platform::fixed_digits(text, at + 2, 2);
    const int hour = platform::fixed_digits(text, at + 4, 2);
    const int minute = platform::fixed_digits(text, at + 6, 2);
    const int second = platform::fixed_digits(text, at + 8, 2);
    if (month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return fail("time has a non-digit");
    // The day is checked against platform::days_in_month for that year, and second 60 is refused.
    if (month < 1 || month > 12 || day < 1 || day > platform::days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 59) {
        return fail("time is not a valid calendar instant");
    }
    // Seconds since 1970-01-01 00:00:00 UTC; earlier instants come out negative.
    return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::expected<AlgorithmIdentifier, std::string> algorithm_identifier(const Element& sequence) {
    Reader reader(sequence.contents);
    auto oid = reader.expect_oid("algorithm");
    if (!oid) return fail(oid.error());
    AlgorithmIdentifier out{oid->contents, std::nullopt};
    // Parameters are optional and taken as any single element; finish then refuses anything after
    // them.
    if (!reader.at_end()) {
        auto parameters = reader.any();
        if (!parameters) return fail("algorithm parameters: " + parameters.error());
        out.parameters = *parameters;
    }
    if (auto done = reader.finish("AlgorithmIdentifier"); !done) return fail(done.error());
    return out;
}

std::expected<PublicKeyInfo, std::string> public_key_info(const Element& sequence) {
    Reader reader(sequence.contents);
    auto algorithm_element = reader.expect(kSequence, "SubjectPublicKeyInfo algorithm");
    if (!algorithm_element) return fail(algorithm_element.error());
    auto algorithm = algorithm_identifier(*algorithm_element);
    if (!algorithm) return fail(algorithm.error());
    auto key_element = reader.expect(kBitString, "subjectPublicKey");
    if (!key_element) return fail(key_element.error());
    auto key = bit_string(key_element->contents);
    if (!key) return fail("subjectPublicKey: " + key.error());
    if (auto done = reader.finish("SubjectPublicKeyInfo"); !done) return fail(done.error());
    return PublicKeyInfo{*algorithm, *key};
}

bool oid_is(Bytes contents, std::string_view oid) {
    auto text = oid_text(contents);
    return text && *text == oid;
}

// Builds a header in the minimal form that any() accepts: length 300 becomes 82 01 2C after the
// tag.
std::string header(std::uint8_t tag, std::size_t length) {
    std::string out(1, static_cast<char>(tag));
    if (length < 0x80) {
        out.push_back(static_cast<char>(length));
        return out;
    }
    std::string octets;
    for (std::size_t n = length; n != 0; n >>= 8) octets.insert(octets.begin(), static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(0x80 | octets.size()));
    return out + octets;
}

std::string tag_text(std::uint8_t tag) {
    char text[8];
    // Prints two lowercase hex digits, so tag 0x30 gives "0x30"; the buffer holds those four
    // characters and the NUL.
    std::snprintf(text, sizeof text, "0x%02x", tag);
    return text;
}

}  // namespace ozra::crypto::der
