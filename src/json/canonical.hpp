#pragma once
// RFC 8785 (JSON Canonicalization Scheme) bytes of a JSON value, optionally leaving some
// keys of the top-level object out.
//
// Numbers go through their nearest double and are laid out as ECMAScript prints them;
// strings escape only what JSON requires; object members are sorted by their keys as
// sequences of UTF-16 code units; no whitespace.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "json/key_order.hpp"
#include "json/value.hpp"

namespace ozra::json {

struct CanonError {
    std::string message;  // "invalid float value" is the only one

    // CanonError("invalid float value")
    std::string debug() const;
    friend bool operator==(const CanonError&, const CanonError&) = default;
};

// The keys every hashing or signing caller leaves out of the top-level object.
inline constexpr std::string_view kHashRegionExcludedKeys[] = {"plat_hash", "sig"};

// Fails only for a double that is not finite (the reader never makes one).
std::expected<std::string, CanonError> canonical_bytes_excluding(const Value& value,
                                                                 std::span<const std::string_view> omit);
std::expected<std::string, CanonError> raw_canonical_bytes(const Value& value);

}  // namespace ozra::json
