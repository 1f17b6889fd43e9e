#pragma once
// The JSON writer, compact or indented, appending to a caller's buffer.
//
// Compact: no whitespace anywhere. Indented (pretty): a unit (two spaces unless told
// otherwise) per level, counted from the depth given for the first value; each member or
// element on its own line; "key": value with one blank after the colon; {} and [] for empty
// containers; no line feed after the last bracket.
//
// Strings: quotation mark and backslash escaped, \b \t \n \f \r, every other byte below
// 0x20 as \u00XX (lowercase hex); everything else, the solidus, 0x7F and non-ASCII
// included, copied unchanged.
//
// Canonical: the RFC 8785 bytes of what is written, produced as it arrives (no value is
// built). Numbers take their ECMAScript layout; each object's members are put in UTF-16
// key order when it closes; the listed keys of the top-level object are left out. Two
// things it does not settle itself: a number that is not finite, and a key written twice
// in one object (which member wins depends on the value the caller would have built).
// `canonical_complete()` is false after either; the caller then canonicalizes a value.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/key_order.hpp"
#include "json/string_scan.hpp"
#include "json/value.hpp"

namespace ozra::json {

// Appends `s` as a JSON string (quotes included).
void append_json_string(std::string& out, std::string_view s);

// For each byte that a JSON string cannot hold as it is (kStringSpecial), the character
// after the backslash of its escape: 'u' for \u00XX, 0 for every other byte.
inline constexpr auto kJsonEscape = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();

// Writes the escape of such a byte at `to` (two or six bytes, as append_json_string writes
// it); returns the end of what it wrote.
inline char* put_json_escape(char* to, unsigned char c) noexcept {
    static constexpr char kHex[] = "0123456789abcdef";
    const char e = kJsonEscape[c];
    to[0] = '\\';
    to[1] = e;
    if (e != 'u') return to + 2;
    to[2] = '0';
    to[3] = '0';
    to[4] = kHex[c >> 4];
    to[5] = kHex[c & 0xF];
    return to + 6;
}

class Writer {
public:
    // Compact.
    explicit Writer(std::string& out) : out_(out) {}
    // Indented, the first value at `depth`.
    Writer(std::string& out, std::size_t depth, std::string_view unit = "  ")
        : out_(out), pretty_(true), base_depth_(depth), unit_(unit) {}
    // Canonical, leaving `omit` out of the top-level object. The keys must outlive the writer.
    struct Canonical {
        std::span<const std::string_view> omit;
    };
    Writer(std::string& out, Canonical canonical) : out_(out), canonical_(true), omit_(canonical.omit) {
        for (std::string_view k : omit_) omit_lengths_ |= length_bit(k);
    }

    // Canonical mode: whether the bytes written are the canonical bytes (see above).
    bool canonical_complete() const noexcept { return complete_; }

    bool pretty() const noexcept { return pretty_; }
    bool canonical() const noexcept { return canonical_; }
    std::string& out() noexcept { return out_; }

    void begin_object();
    // An object whose caller gives distinct keys already in canonical order, leaving out
    // what leaves_out() names (a record's members, an object's once sorted): the
    // canonical writer then sorts nothing. Elsewhere the same as begin_object().
    void begin_ordered_object();
    void end_object();
    // Canonical: whether a member under this key in the object just opened is left out
    // (a listed key of the top-level object).
    bool leaves_out(std::string_view k) const noexcept {
        return canonical_ && frames_.size() == 1 && listed(k);
    }
    void begin_array();
    void end_array();
    // A member's key; the member's value follows.
    void key(std::string_view k);
    // The same for a key that needs no escape (no quotation mark, backslash or control
    // byte), copied without looking.
    void plain_key(std::string_view k) {
        if (!pretty_ && (!canonical_ || frames_.back().ordered)) return compact_plain_key(k);
        spaced_or_sorted_plain_key(k);
    }

    void null();
    void boolean(bool b);
    void u64(std::uint64_t n);
    void i64(std::int64_t n);
    void f64(double d);  // the writer's float layout (number_text.hpp)
    void string(std::string_view s) {
        before_value();
        append_json_string(out_, s);
    }
    void value(const Value& v);
    // A whole object, its members in order (canonical: in key order).
    void object(const Object& o);

private:
    struct Frame {
        bool array;
        bool empty;
        bool ordered = false;            // canonical: keys arrive in order, none left out
        std::uint32_t entries_base = 0;  // canonical: this object's first entry
        std::size_t keys_base = 0;       // canonical: where its keys start in keys_
    };
    // The open arrays and objects, innermost last: the first levels inside the writer,
    // deeper ones on the heap, so that writing a record allocates nothing for them.
    class Frames {
    public:
        bool empty() const noexcept { return size_ == 0; }
        std::size_t size() const noexcept { return size_; }
        Frame& back() noexcept { return size_ <= kInline ? inline_[size_ - 1] : deeper_.back(); }
        const Frame& back() const noexcept { return size_ <= kInline ? inline_[size_ - 1] : deeper_.back(); }
        void push_back(const Frame& f) {
            if (size_ < kInline)
                inline_[size_] = f;
            else
                deeper_.push_back(f);
            ++size_;
        }
        void pop_back() noexcept {
            if (size_ > kInline) deeper_.pop_back();
            --size_;
        }

    private:
        static constexpr std::size_t kInline = 16;
        Frame inline_[kInline];
        std::vector<Frame> deeper_;
        std::size_t size_ = 0;
    };
    // Canonical: one member of an open object.
    struct Entry {
        std::size_t key_at, key_len;  // in keys_
        std::uint64_t prefix;         // key_sort_prefix(key, order)
        KeyOrder order;               // how it compares
        bool omitted;
        std::size_t begin, end;       // the member's text in out_, comma excluded
    };
    // One bit per key length (the last for all from 63 on): most keys differ in length
    // from every listed one and are settled by it.
    static std::uint64_t length_bit(std::string_view k) noexcept {
        return std::uint64_t{1} << std::min<std::size_t>(k.size(), 63);
    }
    bool listed(std::string_view k) const noexcept {
        if ((omit_lengths_ & length_bit(k)) == 0) return false;
        return std::any_of(omit_.begin(), omit_.end(), [k](std::string_view o) { return same_text(o, k); });
    }
    // Before a value: the comma and indentation an array element needs.
    void before_value() {
        if (!frames_.empty() && frames_.back().array) before_element();
    }
    void before_element();
    void before_key();
    void after_key();
    // Compact: the comma, the quoted key that needs no escape and the colon, in one write.
    void compact_plain_key(std::string_view k);
    // plain_key() when indented, or in a canonical object still to be sorted.
    void spaced_or_sorted_plain_key(std::string_view k);
    void newline_indent(std::size_t depth);
    void canonical_key(std::string_view k);
    void canonical_end_object();
    bool entry_less(const Entry& a, const Entry& b) const;
    bool canonical_object(const Object& o);

    std::string& out_;
    bool pretty_ = false;
    bool canonical_ = false;
    bool complete_ = true;
    std::size_t base_depth_ = 0;
    std::string_view unit_;
    Frames frames_;
    std::span<const std::string_view> omit_;
    std::uint64_t omit_lengths_ = 0;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> order_;
    std::string keys_;
    std::string scratch_;
    // Canonical: members of the objects being written, each with its key's sort prefix.
    struct SortedMember {
        std::uint64_t prefix;
        const Member* member;
    };
    std::vector<SortedMember> sorted_;
};

// Whole values.
void write_value(std::string& out, const Value& v);
void write_value_pretty(std::string& out, const Value& v, std::size_t depth = 0);
std::string to_json_text(const Value& v);

}  // namespace ozra::json
