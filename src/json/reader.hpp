#pragma once
// The direct JSON reader: one pass over the input, exact messages and positions.
//
// It knows JSON syntax, not records: the codecs (codec.hpp, enumeration.hpp, record.hpp)
// drive it. Two input kinds differ in one point only: with Input::Bytes every string that
// is kept (keys and values that a read keeps) must be valid UTF-8 once its escapes are
// decoded; strings inside skipped values are checked for their syntax only.
//
// Nesting: every array or object that is read and kept lowers a counter that starts at
// 128; reaching 0 fails with "recursion limit exceeded", so at most 127 levels are open at
// once, counted over the whole document. A reader may be given a lower limit (a document
// that is later carried nested inside larger ones). Skipping an ignored value is iterative, keeps one
// byte per open level and counts nothing.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "json/string_scan.hpp"
#include "json/value.hpp"

namespace ozra::json {

enum class Input : std::uint8_t {
    Text,   // known to be valid UTF-8 (a Python str, a line the system wrote)
    Bytes,  // checked: kept strings must be valid UTF-8
};

// A number as the reader found it: a non-negative integer that fits 64 bits, a negative
// one that fits 64 bits, or anything else as the correctly rounded double.
struct Number {
    enum class Kind : std::uint8_t { U64, I64, F64 };
    Kind kind = Kind::U64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

inline constexpr int kEnd = -1;          // what peek() gives at the end of the input
inline constexpr int kNestingLimit = 128;

class Reader {
public:
    Reader(std::string_view input, Input mode, int nesting_limit = kNestingLimit) noexcept
        : in_(input), mode_(mode), remaining_depth_(nesting_limit) {}
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    Input mode() const noexcept { return mode_; }
    std::size_t index() const noexcept { return pos_; }
    std::string_view input() const noexcept { return in_; }

    // The next byte (0-255) or kEnd, without consuming it.
    int peek() const noexcept { return pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_]) : kEnd; }
    // Skips whitespace (space, tab, line feed, carriage return), then peek().
    int peek_ws() noexcept {
        if (pos_ < in_.size()) {
            const auto c = static_cast<unsigned char>(in_[pos_]);
            if (c > ' ') return c;  // compact text: nothing to skip
        }
        return skip_ws();
    }
    void eat() noexcept { ++pos_; }

    // Errors. error(): at the bytes read so far. peek_error(): at the byte not yet taken,
    // so that its column is that byte's 1-based column.
    Error error(std::string_view message) const;
    Error peek_error(std::string_view message) const;
    Position position_of(std::size_t index) const noexcept;

    // Gives a position to an error that has none (it came from a read of a buffered value
    // inside this direct read), as the enclosing object or array sees it: after the
    // whitespace and the closing bracket that follow. `close` is '}' or ']'.
    void fix_position(Error& e, char close);

    // Nesting: enter() before consuming '[' or '{' that opens a kept value, leave() after
    // its closing bracket.
    Status enter();
    void leave() noexcept { ++remaining_depth_; }

    // After the first letter of null, true or false: the rest must follow.
    Status literal(std::string_view rest);

    // A string whose opening quote was consumed. The view points into the input or into
    // the reader's scratch space; it stays valid until the next string is read.
    std::expected<std::string_view, Error> string() {
        // Most strings hold nothing to decode and their bytes are known good: found in
        // one look, without a call.
        const std::size_t end = find_string_special(in_, pos_);
        if (end < in_.size() && in_[end] == '"' && (mode_ == Input::Text || input_utf8_ == InputUtf8::Valid)) {
            const std::string_view result = in_.substr(pos_, end - pos_);
            pos_ = end + 1;
            return result;
        }
        return decoded_string();
    }

    // A string whose opening quote was consumed, when its text is exactly `plain` (which
    // holds no quotation mark, backslash or control byte): consumed, closing quote
    // included. Otherwise false and nothing is consumed. The bytes compared are then the
    // string's own, so reading it with string() would have given `plain`.
    bool take_plain_string(std::string_view plain) noexcept {
        if (in_.size() - pos_ <= plain.size() || in_[pos_ + plain.size()] != '"' ||
            !same_short_bytes(in_.data() + pos_, plain.data(), plain.size()))
            return false;
        pos_ += plain.size() + 1;
        return true;
    }

    // A number at '-' or a digit.
    std::expected<Number, Error> number();

    // Reads and drops one value of any kind and depth.
    Status skip_value();

    // Reads one value and keeps it. With keep_repeats an object keeps every member in
    // input order, a repeated key included (the tag buffer); otherwise a repeated key
    // keeps its first place and takes its last value.
    Status value(Value& out, bool keep_repeats = false);
    // The same for an object at '{' (not yet consumed), read into `out`.
    Status object(Object& out, bool keep_repeats = false);

    // Separators inside an array whose '[' was consumed: true when an element follows
    // (the reader stands at its first byte), false at ']' (not consumed).
    std::expected<bool, Error> next_element(bool& first) {
        // Compact text: the element's first byte, after a comma for all but the first.
        const std::size_t at = first ? pos_ : pos_ + 1;
        if (at < in_.size() && (first || in_[pos_] == ',')) {
            const auto c = static_cast<unsigned char>(in_[at]);
            if (c > ' ' && c != ']' && c != ',') {
                pos_ = at;
                first = false;
                return true;
            }
        }
        return next_element_spaced(first);
    }
    // Inside an object whose '{' was consumed: true when a key follows (its opening quote
    // consumed), false at '}' (not consumed).
    std::expected<bool, Error> next_key(bool& first) {
        // Compact text: the key's quotation mark, after a comma for all but the first.
        const std::size_t at = first ? pos_ : pos_ + 1;
        if (at < in_.size() && in_[at] == '"' && (first || in_[pos_] == ',')) {
            pos_ = at + 1;
            first = false;
            return true;
        }
        return next_key_spaced(first);
    }
    // The colon after a key.
    Status colon() {
        if (pos_ < in_.size() && in_[pos_] == ':') {
            ++pos_;
            return {};
        }
        return colon_spaced();
    }
    // The closing bracket, once next_element / next_key reported the end.
    Status end_array();
    Status end_object();

    // The "invalid type" failure for the value at the reader, wanted as `expected`: the
    // scalar is read to its end first (a malformed one fails with its syntax error), an
    // array or object is not entered; a byte that starts no value fails with
    // "expected value".
    Error invalid_type(std::string_view expected);

    // The end of a whole document: only whitespace may follow.
    Status end_document();
    // After the document's value was read with `read`: its end (end_document) when the read
    // succeeded; a failure that has no position yet is placed where the reader stopped.
    Status finish_document(Status read);

private:
    int skip_ws() noexcept;
    // The same steps wherever whitespace may stand or something is wrong.
    std::expected<bool, Error> next_element_spaced(bool& first);
    std::expected<bool, Error> next_key_spaced(bool& first);
    Status colon_spaced();
    // Bytes input: whether a kept string must still be checked for UTF-8. The whole input
    // is checked once, at the first kept string; when it is valid, so is every string
    // kept from it (escapes decode to valid sequences or fail), and none is checked again.
    bool check_kept_strings() {
        return input_utf8_ != InputUtf8::Valid && check_input_utf8();
    }
    bool check_input_utf8();
    // string() for any string: escapes decoded, the bytes checked where they must be.
    std::expected<std::string_view, Error> decoded_string();
    bool unicode_escape_run();
    Status escape();
    Status unicode_escape();
    std::expected<std::uint16_t, Error> hex4();
    Status skip_string();
    Status skip_escape();
    Status skip_number();
    std::expected<Number, Error> float_number(std::size_t start);

    std::string_view in_;
    std::size_t pos_ = 0;
    Input mode_;
    int remaining_depth_ = kNestingLimit;
    enum class InputUtf8 : std::uint8_t { Unknown, Valid, Invalid } input_utf8_ = InputUtf8::Unknown;
    std::string scratch_;  // decoded strings
    std::string frames_;   // open brackets while skipping
    // Elements and members of the arrays and objects being read, innermost last.
    // Both start empty and take the stacks a finished reader on this thread left behind
    // (reader.cpp), so that reading a document does not allocate them anew.
    std::vector<Value> elements_;
    std::vector<Member> members_;
    void take_spare_elements();
    void take_spare_members();
};

}  // namespace ozra::json
