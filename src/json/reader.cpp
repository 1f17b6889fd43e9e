/*
 * Reads JSON from an in-memory text by recursive descent. value() dispatches on the first byte
 * that is not white space to a literal, string, number, array or object. Arrays and objects gather
 * their children on element and member stacks shared by every level, then move them out at the
 * end. enter() counts each container against remaining_depth_. skip_value checks a value without
 * building it, keeping its open brackets in frames_ instead of recursing. Errors are positioned
 * from pos_ where they arise. finish_document adds a position to errors that lack one and requires
 * that only white space follows the value.
 */
#include "json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "json/describe.hpp"
#include "json/string_scan.hpp"
#include "json/utf8.hpp"

namespace ozra::json {

namespace {

constexpr bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The element and member stacks of the last reader that finished on this thread, kept
// for the next one. Stacks grown past the sizes below by a large document are let go.
struct SpareStacks {
    std::vector<Value> elements;
    std::vector<Member> members;
};
// thread_local means a spare pair only passes between readers on the same thread.
thread_local SpareStacks spare;
// Kept under the allocator's large-request size (1 KiB), which would first merge every
// small block freed so far.
constexpr std::size_t kElementStack = 32;
constexpr std::size_t kMemberStack = 16;

}  // namespace

Reader::~Reader() {
    // Hands a stack back only while it still has the capacity it was reserved with, and only if
    // the spare slot is empty. A grown stack, or one finishing while the slot is full, frees its
    // own memory. Clearing first lets the next reader start at size zero.
    if (members_.capacity() == kMemberStack && spare.members.capacity() == 0) {
        members_.clear();
        spare.members.swap(members_);
    }
    if (elements_.capacity() == kElementStack && spare.elements.capacity() == 0) {
        elements_.clear();
        spare.elements.swap(elements_);
    }
}

void Reader::take_spare_members() {
    members_.swap(spare.members);
    // If the spare slot was empty, a fresh stack is reserved. This happens for the first reader on
    // the thread, or while another reader holds the spare. The reserved size is the capacity the
    // destructor checks before giving the stack back.
    if (members_.capacity() == 0) members_.reserve(kMemberStack);
}

void Reader::take_spare_elements() {
    elements_.swap(spare.elements);
    if (elements_.capacity() == 0) elements_.reserve(kElementStack);
}

int Reader::skip_ws() noexcept {
    while (pos_ < in_.size() && is_ws(static_cast<unsigned char>(in_[pos_]))) ++pos_;
    // Returns peek() at the first byte that is not white space; pos_ is left on that byte.
    return peek();
}

bool Reader::check_input_utf8() {
    // The whole input is checked once, and the answer is kept in input_utf8_ for later calls. The
    // result is true when the input is not UTF-8.
    if (input_utf8_ == InputUtf8::Unknown) input_utf8_ = valid_utf8(in_) ? InputUtf8::Valid : InputUtf8::Invalid;
    return input_utf8_ == InputUtf8::Invalid;
}

Position Reader::position_of(std::size_t index) const noexcept {
    std::string_view before = in_.substr(0, index);
    std::size_t last = before.rfind('\n');
    std::size_t line_start = last == std::string_view::npos ? 0 : last + 1;
    std::size_t lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    return Position{lines + 1, index - line_start};
}

Error Reader::error(std::string_view message) const { return Error{std::string(message), position_of(pos_)}; }

Error Reader::peek_error(std::string_view message) const {
    // Points just past the byte about to be read. At the end of the input, the min keeps the index
    // at the input's size. For example, "[" alone fails at pos_ 1 and reports column 1.
    return Error{std::string(message), position_of(std::min(in_.size(), pos_ + 1))};
}

// Gives a position to an error that arrived without one from a nested read. Before stamping, it
// steps past the container's closing bracket if that comes next. For an array, it instead steps
// past a following comma and the white space after it.
void Reader::fix_position(Error& e, char close) {
    if (e.position) return;
    int c = peek_ws();
    if (c == close) {
        eat();
    } else if (close == ']' && c == ',') {
        eat();
        peek_ws();
    }
    e.position = position_of(pos_);
}

Status Reader::enter() {
    // remaining_depth_ is decremented before the test. The container that brings it to zero is
    // refused, with the error placed just past its opening bracket, which has not yet been eaten.
    if (--remaining_depth_ == 0) return std::unexpected(peek_error(msg::recursion_limit));
    return {};
}

Status Reader::literal(std::string_view rest) {
    for (char expected : rest) {
        // A literal cut off by the end of the input is an EOF error. A wrong byte is "expected
        // ident", positioned just past that byte: "nulx" fails at column 4.
        if (pos_ >= in_.size()) return std::unexpected(error(msg::eof_value));
        char c = in_[pos_++];
        if (c != expected) return std::unexpected(error(msg::expected_ident));
    }
    return {};
}

// ---- strings ----

std::expected<std::uint16_t, Error> Reader::hex4() {
    // Fewer than four bytes remain. pos_ moves to the end so that the EOF error points there.
    if (in_.size() - pos_ < 4) {
        pos_ = in_.size();
        return std::unexpected(error(msg::eof_string));
    }
    const int v = hex4_value(in_.data() + pos_);
    pos_ += 4;
    // pos_ has already moved past all four bytes, so a bad hex digit is reported after the escape.
    if (v < 0) return std::unexpected(error(msg::invalid_escape));
    return static_cast<std::uint16_t>(v);
}

Status Reader::unicode_escape() {
    auto first = hex4();
    if (!first) return std::unexpected(first.error());
    std::uint32_t n = *first;
    // A low surrogate with no high surrogate before it is refused at once.
    if (n >= 0xDC00 && n <= 0xDFFF) return std::unexpected(error(msg::lone_surrogate));
    // Any unit outside the surrogate ranges is a whole character and is appended as UTF-8.
    if (n < 0xD800 || n > 0xDBFF) {
        append_utf8(scratch_, n);
        return {};
    }
    // A high surrogate: a low one must follow as \uXXXX.
    if (pos_ >= in_.size()) return std::unexpected(error(msg::eof_string));
    if (in_[pos_++] != '\\') return std::unexpected(error(msg::end_of_hex_escape));
    if (pos_ >= in_.size()) return std::unexpected(error(msg::eof_string));
    if (in_[pos_++] != 'u') return std::unexpected(error(msg::end_of_hex_escape));
    auto second = hex4();
    if (!second) return std::unexpected(second.error());
    std::uint32_t low = *second;
    if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(error(msg::lone_surrogate));
    append_utf8(scratch_, (((n - 0xD800) << 10) | (low - 0xDC00)) + 0x10000);
    return {};
}

Status Reader::escape() {
    if (pos_ >= in_.size()) return std::unexpected(error(msg::eof_string));
    char c = in_[pos_++];
    switch (c) {
        case '"': scratch_.push_back('"'); break;
        case '\\': scratch_.push_back('\\'); break;
        case '/': scratch_.push_back('/'); break;
        case 'b': scratch_.push_back('\b'); break;
        case 'f': scratch_.push_back('\f'); break;
        case 'n': scratch_.push_back('\n'); break;
        case 'r': scratch_.push_back('\r'); break;
        case 't': scratch_.push_back('\t'); break;
        case 'u': return unicode_escape();
        default: return std::unexpected(error(msg::invalid_escape));
    }
    return {};
}

// A string without escapes is returned as a view into the input. Once an escape appears, the whole
// string is rebuilt in scratch_, and the view points there. That view lasts only until the next
// read writes scratch_ again.
std::expected<std::string_view, Error> Reader::decoded_string() {
    std::size_t start = pos_;
    bool copied = false;
    for (;;) {
        // The three branches below take whatever it stops at: a quotation mark, a backslash, and
        // anything else treated as a control character.
        pos_ = find_string_special(in_, pos_);
        if (pos_ >= in_.size()) return std::unexpected(error(msg::eof_string));
        char c = in_[pos_];
        if (c == '"') {
            std::string_view result;
            if (copied) {
                // The bytes after the last escape join scratch_ before the view is taken.
                scratch_.append(in_.data() + start, pos_ - start);
                result = scratch_;
            } else {
                result = in_.substr(start, pos_ - start);
            }
            ++pos_;
            // Only in Bytes mode, and only when check_kept_strings() asks for it, is a finished
            // string checked for UTF-8. A failure points just past the closing quotation mark.
            if (mode_ == Input::Bytes && check_kept_strings() && !valid_utf8(result))
                return std::unexpected(error(msg::invalid_code_point));
            return result;
        }
        if (c == '\\') {
            if (!copied) {
                // scratch_ is cleared only at a string's first escape, so strings without escapes
                // never touch it.
                scratch_.clear();
                copied = true;
            }
            scratch_.append(in_.data() + start, pos_ - start);
            if (!unicode_escape_run()) {
                ++pos_;
                if (auto st = escape(); !st) return std::unexpected(st.error());
            }
            start = pos_;
            continue;
        }
        ++pos_;  // a control character
        return std::unexpected(error(msg::control_character));
    }
}

// Text outside ASCII as json.dumps writes it by default: a run of \u escapes. Those at
// pos_ that are well-formed (a surrogate only in a pair) go straight into scratch_, a block
// at a time; the first that is not (or any other escape) is left to escape(), which gives
// its exact error. True when at least one was taken.
bool Reader::unicode_escape_run() {
    // A pair counts as two escapes but writes four bytes. So a block writes at most 63 single
    // escapes and one final pair: 189 + 4 = 193 bytes, within the 3 * 64 + 4 bytes made room for.
    constexpr std::size_t kBlock = 64;  // escapes per block; each gives at most 3 bytes
    const char* const m = in_.data();
    const std::size_t n = in_.size();
    const std::size_t from = pos_;
    for (;;) {
        std::size_t p = pos_;
        std::size_t taken = 0;
        const std::size_t at = scratch_.size();
        // The lambda's return value becomes the string's size, so the room not written is dropped
        // after each block.
        scratch_.resize_and_overwrite(at + 3 * kBlock + 4, [&](char* buf, std::size_t) {
            char* o = buf + at;
            for (; taken < kBlock; ++taken) {
                if (n - p < 6 || m[p] != '\\' || m[p + 1] != 'u') break;
                const int unit = hex4_value(m + p + 2);
                if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) break;
                if (unit < 0xD800 || unit > 0xDBFF) {
                    o = put_utf8(o, static_cast<std::uint32_t>(unit));
                    p += 6;
                    continue;
                }
                if (n - p < 12 || m[p + 6] != '\\' || m[p + 7] != 'u') break;
                const int low = hex4_value(m + p + 8);
                if (low < 0xDC00 || low > 0xDFFF) break;
                o = put_utf8(o, ((static_cast<std::uint32_t>(unit) - 0xD800) << 10 | static_cast<std::uint32_t>(low - 0xDC00)) + 0x10000);
                p += 12;
                ++taken;  // a pair counts twice: it gives four bytes
            }
            return static_cast<std::size_t>(o - buf);
        });
        pos_ = p;
        // A full block may be followed by more escapes, so another block is tried. A short block
        // means the run ended. The result is whether pos_ moved at all.
        if (taken < kBlock) return pos_ != from;
    }
}

Status Reader::skip_escape() {
    if (pos_ >= in_.size()) return std::unexpected(error(msg::eof_string));
    char c = in_[pos_++];
    switch (c) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return {};
        case 'u': {
            auto h = hex4();
            if (!h) return std::unexpected(h.error());
            return {};
        }
        default: return std::unexpected(error(msg::invalid_escape));
    }
}

Status Reader::skip_string() {
    for (;;) {
        pos_ = find_string_special(in_, pos_);
        if (pos_ >= in_.size()) return std::unexpected(error(msg::eof_string));
        char c = in_[pos_++];
        if (c == '"') return {};
        if (c == '\\') {
            if (auto st = skip_escape(); !st) return st;
            continue;
        }
        return std::unexpected(error(msg::control_character));
    }
}

// ---- numbers ----

std::expected<Number, Error> Reader::float_number(std::size_t start) {
    // The number's bytes run from start to pos_, already checked for form by number(). from_chars
    // must consume all of them.
    const char* first = in_.data() + start;
    const char* last = in_.data() + pos_;
    double d = 0;
    auto res = std::from_chars(first, last, d);
    if (res.ec == std::errc() && res.ptr == last) return Number{Number::Kind::F64, 0, 0, d};
    if (res.ec != std::errc::result_out_of_range) return std::unexpected(error(msg::invalid_number));
    // Out of range: either beyond the largest double, or so small that it rounds to zero
    // (libstdc++ reports both alike). The decimal exponent of the first significant digit
    // tells them apart.
    const char* p = first;
    // Out of range: the decimal exponent of the first non-zero digit is found here, then added to
    // the written exponent below. A positive sum means the value is too large. For example,
    // "1e400" gives 0 + 400, and "0.5e309" gives -1 + 309.
    bool negative = *p == '-';
    if (negative) ++p;
    long long magnitude = 0;
    bool found = false;
    long long int_digits = 0;
    for (; p < last && is_digit(*p); ++p, ++int_digits)
        if (!found && *p != '0') {
            found = true;
            // Set to minus the digit's index, then raised by the total integer length minus one.
            // For "123": index 0, three digits, magnitude 2.
            magnitude = -int_digits;  // corrected by the integer length below
        }
    if (found) magnitude += int_digits - 1;
    if (p < last && *p == '.') {
        ++p;
        for (long long k = 1; p < last && is_digit(*p); ++p, ++k)
            if (!found && *p != '0') {
                found = true;
                magnitude = -k;
            }
    }
    long long exponent = 0;
    if (p < last && (*p == 'e' || *p == 'E')) {
        ++p;
        bool neg_exp = *p == '-';
        if (*p == '+' || *p == '-') ++p;
        // Accumulation stops once the exponent reaches a billion, so an exponent with very many
        // digits cannot overflow long long. A size like that decides the case anyway.
        for (; p < last && is_digit(*p); ++p)
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p - '0');
        if (neg_exp) exponent = -exponent;
    }
    // Any other out-of-range value rounds to zero and keeps the text's sign. For example,
    // "0.001e-400" has magnitude -3 and exponent -400, giving 0.0.
    if (found && magnitude + exponent > 0) return std::unexpected(error(msg::number_out_of_range));
    return Number{Number::Kind::F64, 0, 0, negative ? -0.0 : 0.0};
}

std::expected<Number, Error> Reader::number() {
    const std::size_t start = pos_;
    bool positive = true;
    if (peek() == '-') {
        eat();
        positive = false;
    }
    if (pos_ >= in_.size()) return std::unexpected(error(msg::eof_value));
    char c = in_[pos_++];
    std::uint64_t significand = 0;
    bool overflow = false;
    // A leading zero may not be followed by a digit, so "01" fails, just past the second digit.
    if (c == '0') {
        if (is_digit(peek())) return std::unexpected(peek_error(msg::invalid_number));
    } else if (c >= '1' && c <= '9') {
        significand = static_cast<std::uint64_t>(c - '0');
        constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        while (is_digit(peek())) {
            auto digit = static_cast<std::uint64_t>(peek() - '0');
            // Overflow is tested before multiplying. max / 10 is 1844674407370955161 and max % 10
            // is 5. After an overflow, the remaining digits are still consumed, and the value is
            // read as a double.
            if (!overflow && (significand > max / 10 || (significand == max / 10 && digit > max % 10))) overflow = true;
            if (!overflow) significand = significand * 10 + digit;
            eat();
        }
    } else {
        return std::unexpected(error(msg::invalid_number));
    }
    bool is_float = overflow;
    if (peek() == '.') {
        is_float = true;
        eat();
        bool digit = false;
        while (is_digit(peek())) {
            eat();
            digit = true;
        }
        // A point needs a digit after it. "1." at the end is an EOF error, while "1.x" is "invalid
        // number".
        if (!digit) return std::unexpected(peek_error(peek() == kEnd ? msg::eof_value : msg::invalid_number));
    }
    if (peek() == 'e' || peek() == 'E') {
        is_float = true;
        eat();
        if (peek() == '+' || peek() == '-') eat();
        if (pos_ >= in_.size()) return std::unexpected(error(msg::eof_value));
        if (!is_digit(in_[pos_++])) return std::unexpected(error(msg::invalid_number));
        while (is_digit(peek())) eat();
    }
    if (is_float) return float_number(start);
    // A non-negative integer that fits is U64, zero included.
    if (positive) return Number{Number::Kind::U64, significand, 0, 0};
    // "-0" becomes the double -0.0 so that the sign is kept.
    if (significand == 0) return Number{Number::Kind::F64, 0, 0, -0.0};
    // Magnitudes up to 2^63 fit in int64. 0 - significand wraps in unsigned arithmetic and
    // converts to the negative value, so 9223372036854775808 becomes the int64 minimum. Anything
    // larger becomes a rounded negative double.
    if (significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        auto neg = static_cast<std::int64_t>(0 - significand);  // two's complement of the magnitude
        return Number{Number::Kind::I64, 0, neg, 0};
    }
    return Number{Number::Kind::F64, 0, 0, -static_cast<double>(significand)};
}

Status Reader::skip_number() {
    // Skipped numbers are checked for their form only, with the same texts as kept ones
    // (the end of the input where a digit is due is "EOF while parsing a value"); their
    // size does not matter.
    if (peek() == '-') eat();
    // The same grammar and errors as number(), with nothing accumulated.
    if (pos_ >= in_.size()) return std::unexpected(error(msg::eof_value));
    const char c = in_[pos_++];
    if (c == '0') {
        if (is_digit(peek())) return std::unexpected(peek_error(msg::invalid_number));
    } else if (c >= '1' && c <= '9') {
        while (is_digit(peek())) eat();
    } else {
        return std::unexpected(error(msg::invalid_number));
    }
    if (peek() == '.') {
        eat();
        bool digit = false;
        while (is_digit(peek())) {
            eat();
            digit = true;
        }
        if (!digit) return std::unexpected(peek_error(peek() == kEnd ? msg::eof_value : msg::invalid_number));
    }
    if (peek() == 'e' || peek() == 'E') {
        eat();
        if (peek() == '+' || peek() == '-') eat();
        if (pos_ >= in_.size()) return std::unexpected(error(msg::eof_value));
        if (!is_digit(in_[pos_++])) return std::unexpected(error(msg::invalid_number));
        while (is_digit(peek())) eat();
    }
    return {};
}

// ---- structure ----

std::expected<bool, Error> Reader::next_element_spaced(bool& first) {
    // Returns false at ']' and true when another element follows, leaving pos_ on its first byte.
    // The first call needs no comma. "[1 2]" fails with "expected `,` or `]`", and "[1,]" fails
    // with "trailing comma".
    int c = peek_ws();
    if (c == ']') return false;
    if (c == kEnd) return std::unexpected(peek_error(msg::eof_list));
    if (first) {
        first = false;
        return true;
    }
    if (c != ',') return std::unexpected(peek_error(msg::expected_list_comma));
    eat();
    c = peek_ws();
    if (c == ']') return std::unexpected(peek_error(msg::trailing_comma));
    if (c == kEnd) return std::unexpected(peek_error(msg::eof_value));
    return true;
}

// The same steps for an object, except that the key's opening quotation mark is also eaten, so the
// string read starts inside it.
std::expected<bool, Error> Reader::next_key_spaced(bool& first) {
    int c = peek_ws();
    if (c == '}') return false;
    if (c == kEnd) return std::unexpected(peek_error(msg::eof_object));
    if (first) {
        first = false;
    } else {
        if (c != ',') return std::unexpected(peek_error(msg::expected_object_comma));
        eat();
        c = peek_ws();
        if (c == '}') return std::unexpected(peek_error(msg::trailing_comma));
        if (c == kEnd) return std::unexpected(peek_error(msg::eof_value));
    }
    // A key that is not a string, as in {1:2}, fails here, with the error placed just past the
    // byte found.
    if (c != '"') return std::unexpected(peek_error(msg::key_must_be_string));
    eat();
    return true;
}

Status Reader::colon_spaced() {
    int c = peek_ws();
    if (c == ':') {
        eat();
        return {};
    }
    // The end of the input where a colon is due counts as an EOF in the object.
    return std::unexpected(peek_error(c == kEnd ? msg::eof_object : msg::expected_colon));
}

Status Reader::end_array() {
    int c = peek_ws();
    // A comma before the end counts as a trailing comma if ']' follows it, and as trailing
    // characters otherwise. Any other byte counts as trailing characters.
    if (c == ']') {
        eat();
        return {};
    }
    if (c == ',') {
        eat();
        return std::unexpected(peek_error(peek_ws() == ']' ? msg::trailing_comma : msg::trailing_characters));
    }
    return std::unexpected(peek_error(c == kEnd ? msg::eof_list : msg::trailing_characters));
}

Status Reader::end_object() {
    int c = peek_ws();
    if (c == '}') {
        eat();
        return {};
    }
    // In an object, any comma here counts as a trailing comma, whatever follows it.
    if (c == ',') return std::unexpected(peek_error(msg::trailing_comma));
    return std::unexpected(peek_error(c == kEnd ? msg::eof_object : msg::trailing_characters));
}

Status Reader::end_document() {
    if (peek_ws() != kEnd) return std::unexpected(peek_error(msg::trailing_characters));
    return {};
}

Status Reader::finish_document(Status read) {
    // Only a successful read is checked for trailing text. A failed read keeps its own error.
    if (read) read = end_document();
    // An error made without a position, as failure() makes them, is placed where the reader
    // stopped.
    if (!read && !read.error().position) read.error().position = position_of(pos_);
    return read;
}

Status Reader::skip_value() {
    // Each open bracket is one byte in frames_; nothing here recurses.
    frames_.clear();
    // enclosing holds the innermost container while it is read. frames_ holds the containers
    // around it, innermost last.
    char enclosing = 0;  // the bracket just opened, not yet pushed
    for (;;) {
        int c = peek_ws();
        if (c == kEnd) return std::unexpected(peek_error(msg::eof_value));
        char frame = 0;
        switch (c) {
            case 'n': eat(); if (auto st = literal("ull"); !st) return st; break;
            case 't': eat(); if (auto st = literal("rue"); !st) return st; break;
            case 'f': eat(); if (auto st = literal("alse"); !st) return st; break;
            case '"': eat(); if (auto st = skip_string(); !st) return st; break;
            case '[': case '{':
                // Opening a nested container moves the one around it onto frames_.
                if (enclosing) frames_.push_back(enclosing);
                enclosing = 0;
                eat();
                frame = static_cast<char>(c);
                break;
            default:
                if (c == '-' || is_digit(c)) {
                    if (auto st = skip_number(); !st) return st;
                    break;
                }
                return std::unexpected(peek_error(msg::expected_value));
        }
        bool accept_comma;
        // A container just opened: it may close at once, as in [] or {}, but no comma may come
        // before its first element.
        if (frame) {
            accept_comma = false;
        } else if (enclosing) {
            // A scalar just read inside the innermost container: a comma or that container's close
            // must follow.
            frame = enclosing;
            enclosing = 0;
            accept_comma = true;
        } else if (!frames_.empty()) {
            // A container just closed at the end of the inner loop: the next outer one is taken
            // back from frames_.
            frame = frames_.back();
            frames_.pop_back();
            accept_comma = true;
        } else {
            // A scalar at the top level is the whole value.
            return {};
        }
        for (;;) {
            int d = peek_ws();
            if (d == ',' && accept_comma) {
                eat();
                break;
            }
            // Each close reveals the next outer container. When frames_ is empty, the top-level
            // container has just closed.
            if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
                eat();
                if (frames_.empty()) return {};
                frame = frames_.back();
                frames_.pop_back();
                accept_comma = true;
                continue;
            }
            if (d == kEnd) return std::unexpected(peek_error(frame == '[' ? msg::eof_list : msg::eof_object));
            // After a value, only a comma or the close may follow. A just-opened container instead
            // breaks out to read its first element, so "[,1]" then fails as "expected value".
            if (accept_comma)
                return std::unexpected(peek_error(frame == '[' ? msg::expected_list_comma : msg::expected_object_comma));
            break;
        }
        // In an object, each element is its key and colon, then the value read on the next pass.
        if (frame == '{') {
            int k = peek_ws();
            if (k == kEnd) return std::unexpected(peek_error(msg::eof_object));
            if (k != '"') return std::unexpected(peek_error(msg::key_must_be_string));
            eat();
            if (auto st = skip_string(); !st) return st;
            int col = peek_ws();
            if (col == kEnd) return std::unexpected(peek_error(msg::eof_object));
            if (col != ':') return std::unexpected(peek_error(msg::expected_colon));
            eat();
        }
        if (enclosing) frames_.push_back(enclosing);
        enclosing = frame;
    }
}

Status Reader::object(Object& out, bool keep_repeats) {
    if (auto st = enter(); !st) return st;
    eat();
    // Takes the thread's spare stack the first time this reader meets an object.
    if (members_.capacity() == 0) take_spare_members();
    // This object's members start at base. A nested object pushes its members above them and
    // erases back down to its own base before returning.
    const std::size_t base = members_.size();
    bool first = true;
    for (;;) {
        auto more = next_key(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto key = string();
        if (!key) return std::unexpected(key.error());
        // The member waits in place; the value is read aside, since reading it may grow
        // members_.
        const std::size_t at = members_.size();
        // The key is copied into its member before the value is read. A decoded key's view lies in
        // scratch_, which strings in the value would overwrite.
        members_.emplace_back().key.assign(key->data(), key->size());
        if (auto st = colon(); !st) return st;
        Value v;
        if (auto st = value(v, keep_repeats); !st) return st;
        members_[at].value = std::move(v);
    }
    if (auto st = end_object(); !st) return st;
    leave();
    Object members;
    const std::span<Member> read(members_.data() + base, members_.size() - base);
    // With keep_repeats, every member is kept in its original order, repeated keys included.
    // Otherwise the whole run is handed to insert_all in one call.
    if (keep_repeats) {
        members.reserve(read.size());
        for (Member& m : read) members.push_back(std::move(m));
    } else {
        members.insert_all(read);
    }
    // Removes this object's run so that the stack ends, once again, at the enclosing object's
    // members.
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(base), members_.end());
    out = std::move(members);
    return {};
}

Status Reader::value(Value& out, bool keep_repeats) {
    int c = peek_ws();
    switch (c) {
        case kEnd: return std::unexpected(peek_error(msg::eof_value));
        case 'n':
            eat();
            if (auto st = literal("ull"); !st) return st;
            out = Value();
            return {};
        case 't':
            eat();
            if (auto st = literal("rue"); !st) return st;
            out = Value(true);
            return {};
        case 'f':
            eat();
            if (auto st = literal("alse"); !st) return st;
            out = Value(false);
            return {};
        case '"': {
            eat();
            auto s = string();
            if (!s) return std::unexpected(s.error());
            out = Value(*s);
            return {};
        }
        case '[': {
            if (auto st = enter(); !st) return st;
            eat();
            // The elements wait on the reader's stack, shared by every level, and move
            // into an array of the exact size at the end: no array grows by doubling.
            if (elements_.capacity() == 0) take_spare_elements();
            // The same base scheme as members_. Nested arrays push above base and erase back down
            // before this array continues.
            const std::size_t base = elements_.size();
            bool first = true;
            for (;;) {
                auto more = next_element(first);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                Value element;
                if (auto st = value(element, keep_repeats); !st) return st;
                elements_.push_back(std::move(element));
            }
            if (auto st = end_array(); !st) return st;
            leave();
            const auto from = elements_.begin() + static_cast<std::ptrdiff_t>(base);
            // Moves exactly this array's elements into a vector of their count, then removes them
            // from the stack.
            Value::Array items(std::make_move_iterator(from), std::make_move_iterator(elements_.end()));
            elements_.erase(from, elements_.end());
            out = Value(std::move(items));
            return {};
        }
        case '{': {
            Object members;
            if (auto st = object(members, keep_repeats); !st) return st;
            out = Value(std::move(members));
            return {};
        }
        default:
            if (c == '-' || is_digit(c)) {
                auto n = number();
                if (!n) return std::unexpected(n.error());
                // The number's kind decides the Value built: unsigned, signed or double.
                switch (n->kind) {
                    case Number::Kind::U64: out = Value(n->u); break;
                    case Number::Kind::I64: out = Value(n->i); break;
                    case Number::Kind::F64: out = Value(n->f); break;
                }
                return {};
            }
            return std::unexpected(peek_error(msg::expected_value));
    }
}

// Reads the value at pos_ only to describe it in an "invalid type" message. A fault in that value
// itself is returned instead. The returned error points just past the scalar that was read.
Error Reader::invalid_type(std::string_view expected) {
    int c = peek();
    std::string what;
    switch (c) {
        case 'n':
            eat();
            if (auto st = literal("ull"); !st) return st.error();
            what = "null";
            break;
        case 't':
            eat();
            if (auto st = literal("rue"); !st) return st.error();
            what = "boolean `true`";
            break;
        case 'f':
            eat();
            if (auto st = literal("alse"); !st) return st.error();
            what = "boolean `false`";
            break;
        case '"': {
            eat();
            auto s = string();
            if (!s) return s.error();
            what = describe_string(*s);
            break;
        }
        // A container is named without being read, so pos_ stays on its bracket.
        case '[': what = "sequence"; break;
        case '{': what = "map"; break;
        default:
            if (c == '-' || is_digit(c)) {
                auto n = number();
                if (!n) return n.error();
                switch (n->kind) {
                    case Number::Kind::U64: what = describe_unsigned(n->u); break;
                    case Number::Kind::I64: what = describe_signed(n->i); break;
                    case Number::Kind::F64: what = describe_float(n->f); break;
                }
                break;
            }
            // At the end of the input the text is an EOF error. Any other byte that cannot start a
            // value is "expected value".
            return peek_error(c == kEnd ? msg::eof_value : msg::expected_value);
    }
    return error(json::invalid_type(what, expected));
}

}  // namespace ozra::json
