#pragma once
// A failed read: one message, and where the reader stood when it found the fault. Reads
// straight from JSON text carry a position; reads from an already parsed value do not.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ozra::json {

struct Position {
    std::size_t line = 0;    // 1 plus the line feeds before the position
    std::size_t column = 0;  // bytes from the start of that line; the first byte is column 1

    friend bool operator==(const Position&, const Position&) = default;
};

struct Error {
    std::string message;
    std::optional<Position> position;

    // The display text: the message, then " at line L column C" when it has a position.
    std::string text() const;

    friend bool operator==(const Error&, const Error&) = default;
};

// Success or the first failure of a read.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> failure(std::string message) {
    return std::unexpected(Error{std::move(message), std::nullopt});
}

// The reader's own texts.
namespace msg {
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma = "expected `,` or `}`";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view control_character = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view invalid_code_point = "invalid unicode code point";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace msg

// Texts of the record layer. `what` describes the value found (see describe.hpp), `expected`
// what was wanted ("a string", "u32", "struct ApproverRecord", ...).
std::string invalid_type(std::string_view what, std::string_view expected);
std::string invalid_value(std::string_view what, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, const std::string_view* names, std::size_t count);
std::string unknown_variant(std::string_view name, const std::string_view* names, std::size_t count);

}  // namespace ozra::json
