#include "json/canonical_text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "json/key_order.hpp"
#include "json/canonical.hpp"
#include "json/decimal_shortest.hpp"
#include "json/number_text.hpp"
#include "json/string_scan.hpp"
#include "json/utf8.hpp"
#include "json/writer.hpp"

namespace ozra::json {

namespace {

constexpr bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Eight digits as one little-endian word with '0' already taken from every byte: their
// value, pairs first, then fours, then all eight, each step in one multiplication.
inline std::uint64_t eight_digit_value(std::uint64_t v) {
    v = v * 10 + (v >> 8);
    return (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
            (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
           32;
}

constexpr std::uint64_t kZeros = 0x3030303030303030ULL;

// The value of the `len` (at most 19) digits at p. Reading may start as early as `begin`.
inline std::uint64_t digits_value(const char* begin, const char* p, std::size_t len) {
    std::uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; len >= 8; p += 8, len -= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            v = v * 100'000'000 + eight_digit_value(w - kZeros);
        }
        if (len == 0) return v;
        if (p + len - begin >= 8) {
            // The word that ends with the last digit, the bytes before p cleared (they
            // count as leading zero digits).
            std::uint64_t w;
            std::memcpy(&w, p + len - 8, 8);
            const std::uint64_t mine = ~std::uint64_t{0} << (8 * (8 - len));
            constexpr std::uint64_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
            return v * kPowers[len] + eight_digit_value((w & mine) - (kZeros & mine));
        }
    }
    for (; len > 0; ++p, --len) v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    return v;
}

// How many digits start at p (before end), eight bytes at a time.
inline std::size_t digit_run(const char* p, const char* end) {
    const char* const from = p;
    if constexpr (std::endian::native == std::endian::little) {
        for (; end - p >= 8; p += 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            // A digit byte (0x30..0x39) leaves 0x33: its high nibble is 3, and so is the
            // high nibble of the byte plus 6. A carry out of a byte only reaches those after
            // it, so the first byte that is not 0x33 is the first that is not a digit.
            const std::uint64_t odd = ((w & 0xF0F0F0F0F0F0F0F0ULL) | (((w + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4)) ^
                                      0x3333333333333333ULL;
            if (odd != 0) return static_cast<std::size_t>(p - from) + static_cast<std::size_t>(std::countr_zero(odd) / 8);
        }
    }
    while (p < end && is_digit(static_cast<unsigned char>(*p))) ++p;
    return static_cast<std::size_t>(p - from);
}

constexpr auto kPow10 = [] {
    std::array<std::uint64_t, 20> t{};
    t[0] = 1;
    for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
    return t;
}();

// An output buffer whose appends stay inline, writing into a string it is given (whose
// bytes it takes over from the start).
class Out {
public:
    Out(std::string& data, std::size_t expected) : data_(data) { grow(expected + 64); }
    std::size_t size() const { return len_; }
    [[gnu::always_inline]] void push_back(char c) {
        if (len_ == cap_) grow(1);
        data_[len_++] = c;
    }
    [[gnu::always_inline]] void append(const char* p, std::size_t n) {
        if (cap_ - len_ < n) grow(n);
        std::memcpy(data_.data() + len_, p, n);
        len_ += n;
    }
    void append(std::string_view v) { append(v.data(), v.size()); }
    // n bytes from p, when everything up to readable_end may be read: a short run is
    // copied as one block of 32 bytes (the bytes past n are written over later or cut),
    // not by a call to memcpy.
    [[gnu::always_inline]] void append_from(const char* p, std::size_t n, const char* readable_end) {
        if (n <= 32 && readable_end - p >= 32) {
            if (cap_ - len_ < 32) grow(32);
            std::memcpy(data_.data() + len_, p, 32);
            len_ += n;
            return;
        }
        append(p, n);
    }
    const char* data() const { return data_.data(); }
    // The end of the allocation: bytes up to it may be read (those past size() are old).
    const char* readable_end() const { return data_.data() + cap_; }
    void clear() { len_ = 0; }
    void resize(std::size_t n) { len_ = n; }
    // A writer of at most `max` bytes at a pointer, returning the end of what it wrote.
    template <class F>
    void write_with(std::size_t max, F&& f) {
        if (cap_ - len_ < max) grow(max);
        len_ = static_cast<std::size_t>(f(data_.data() + len_) - data_.data());
    }
    // Cuts the string to what was written.
    void finish() { data_.resize(len_); }

private:
    void grow(std::size_t n) {
        std::size_t cap = std::max(cap_ * 2, len_ + n + 64);
        // The new bytes are left as they are: every one is written before it is read.
        data_.resize_and_overwrite(cap, [](char*, std::size_t size) { return size; });
        cap_ = cap;
    }
    std::string& data_;
    std::size_t len_ = 0, cap_ = 0;
};

class TextCanonicalizer {
public:
    TextCanonicalizer(std::string_view in, std::string& out)
        : in_(in), out_(out, in.size()), keys_(keys_text_, 256), scratch_(scratch_text_, 1024) {
        entries_.reserve(64);
        order_.reserve(64);
    }

    bool run() {
        if (!value()) return false;
        skip_ws();
        if (pos_ != in_.size()) return false;
        out_.finish();
        return true;
    }

private:
    struct Entry {
        std::size_t key_at;     // in the input, or in keys_ when decoded
        std::size_t key_len;
        bool decoded;
        KeyOrder order;          // how it compares
        std::uint64_t prefix;    // key_sort_prefix(key, order)
        std::size_t begin, end;  // the member's canonical text in out_
    };

    std::string_view key_of(const Entry& e) const {
        return e.decoded ? std::string_view(keys_.data() + e.key_at, e.key_len) : in_.substr(e.key_at, e.key_len);
    }

    bool key_less(const Entry& a, const Entry& b) const {
        if (a.order != KeyOrder::Bytes || b.order != KeyOrder::Bytes)
            return json::key_less(key_of(a), a.prefix, a.order, key_of(b), b.prefix, b.order);
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        const std::string_view ka = key_of(a), kb = key_of(b);
        const std::size_t i = first_difference(ka, kb);
        if (i == ka.size() || i == kb.size()) return ka.size() < kb.size();
        return static_cast<unsigned char>(ka[i]) < static_cast<unsigned char>(kb[i]);
    }

    void skip_ws() {
        const std::size_t n = in_.size();
        if (pos_ >= n || !is_ws(static_cast<unsigned char>(in_[pos_]))) return;  // compact text
        ++pos_;
        if (pos_ < n && !is_ws(static_cast<unsigned char>(in_[pos_]))) return;  // one space, as after ", " and ": "
#if defined(__SSE2__)
        // Indentation: sixteen bytes at a time.
        while (pos_ + 16 <= n) {
            __m128i x;
            std::memcpy(&x, in_.data() + pos_, 16);
            const __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))),
                                            _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\r'))));
            const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(ws)) & 0xFFFFu;
            if (other != 0) {
                pos_ += static_cast<std::size_t>(__builtin_ctz(other));
                return;
            }
            pos_ += 16;
        }
#endif
        while (pos_ < n && is_ws(static_cast<unsigned char>(in_[pos_]))) ++pos_;
    }

    const char* in_end() const { return in_.data() + in_.size(); }

    // The key's sort prefix and order. A key of at most eight bytes read in place (the
    // usual one) is settled by one load of eight bytes, those past the key cleared.
    void key_facts(Entry& e) {
        if constexpr (std::endian::native == std::endian::little) {
            if (!e.decoded && e.key_len <= 8 && in_.size() - e.key_at >= 8) {
                std::uint64_t w;
                std::memcpy(&w, in_.data() + e.key_at, 8);
                if (e.key_len < 8) w &= (std::uint64_t{1} << (8 * e.key_len)) - 1;
                e.prefix = std::byteswap(w);
                if ((w & 0x8080808080808080ULL) == 0) return;  // ASCII
                e.order = order_of(key_of(e));
                if (e.order == KeyOrder::Wide) e.prefix = raise_wide_leads(e.prefix);
                return;
            }
        }
        e.order = order_of(key_of(e));
        e.prefix = key_sort_prefix(key_of(e), e.order);
    }

    // A key's order. An ASCII key's is byte order, whatever the rest of the input holds.
    // Once one key is found outside ASCII, the whole input is checked for UTF-8 (a vector
    // pass); when it is UTF-8, so is every key read from it (escapes decode to UTF-8 or are
    // refused), and no key is checked on its own.
    KeyOrder order_of(std::string_view key) {
        if (ascii_prefix_length(key) == key.size()) return KeyOrder::Bytes;
        if (input_utf8_ == InputUtf8::Unknown) input_utf8_ = valid_utf8(in_) ? InputUtf8::Valid : InputUtf8::Invalid;
        return input_utf8_ == InputUtf8::Valid ? utf8_key_order(key) : key_order(key);
    }

    bool literal(std::string_view word) {
        if (in_.size() - pos_ < word.size() || std::memcmp(in_.data() + pos_, word.data(), word.size()) != 0) return false;
        pos_ += word.size();
        out_.append(word);
        return true;
    }

    // A string with escapes, from its first byte at `start` and its first escape (or
    // other special byte) at `at`, decoded in one pass into `to`: as canonical string
    // text (quotation marks excluded) with `Canonical`, else as its plain bytes. pos_ ends
    // behind the closing quotation mark. False on anything malformed.
    template <bool Canonical>
    [[gnu::noinline]] bool unescape(std::size_t start, std::size_t at, Out& to) {
        const char* const m = in_.data();
        const std::size_t n = in_.size();
        to.append(m + start, at - start);
        std::size_t p = at;
        for (;;) {
            const char c = m[p];
            if (c == '"') {
                pos_ = p + 1;
                return true;
            }
            if (c != '\\' || n - p < 2) return false;  // a control byte, or the end
            const char e = m[p + 1];
            if (e == 'u') {
                if (n - p < 6) return false;
                const int unit = hex4_value(m + p + 2);
                if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
                p += 6;
                auto cp = static_cast<std::uint32_t>(unit);
                if (unit >= 0xD800 && unit <= 0xDBFF) {  // a low surrogate must follow
                    if (n - p < 6 || m[p] != '\\' || m[p + 1] != 'u') return false;
                    const int low = hex4_value(m + p + 2);
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                    p += 6;
                    cp = ((cp - 0xD800) << 10 | static_cast<std::uint32_t>(low - 0xDC00)) + 0x10000;
                }
                to.write_with(6, [&](char* w) {
                    if (Canonical && cp < 0x80 && kStringSpecial[cp]) return put_json_escape(w, static_cast<unsigned char>(cp));
                    return put_utf8(w, cp);
                });
            } else {
                char d = 0;
                switch (e) {
                    case '"': d = '"'; break;
                    case '\\': d = '\\'; break;
                    case '/': d = '/'; break;
                    case 'b': d = '\b'; break;
                    case 'f': d = '\f'; break;
                    case 'n': d = '\n'; break;
                    case 'r': d = '\r'; break;
                    case 't': d = '\t'; break;
                    default: return false;
                }
                p += 2;
                if (Canonical && d != '/') {
                    to.write_with(2, [&](char* w) { return put_json_escape(w, static_cast<unsigned char>(d)); });
                } else {
                    to.push_back(d);
                }
            }
            if (p >= n) return false;
            // The plain run up to the next escape, if any (in escaped text the next byte
            // often starts the next escape).
            if (!kStringSpecial[static_cast<unsigned char>(m[p])]) {
                const std::size_t next = find_string_special(in_, p);
                if (next >= n) return false;
                to.append_from(m + p, next - p, in_end());
                p = next;
            }
        }
    }

    bool string_value() {
        const std::size_t start = ++pos_;
        const std::size_t at = find_string_special(in_, start);
        if (at >= in_.size()) return false;
        if (in_[at] == '"') {
            pos_ = at + 1;
            out_.append_from(in_.data() + start - 1, at - start + 2, in_end());  // with its quotation marks
            return true;
        }
        out_.push_back('"');
        if (!unescape<true>(start, at, out_)) return false;
        out_.push_back('"');
        return true;
    }

    [[gnu::always_inline]] bool number() {
        // Scanned with local positions: pos_ is written once, at the end.
        const std::size_t start = pos_;
        const std::size_t n = in_.size();
        const char* m = in_.data();
        const auto digit_at = [&](std::size_t at) { return at < n && is_digit(static_cast<unsigned char>(m[at])); };
        std::size_t i = start;
        bool negative = false;
        if (m[i] == '-') {
            negative = true;
            ++i;
        }
        if (!digit_at(i)) return false;
        if (m[i] == '0') {
            ++i;
            if (digit_at(i)) return false;
        } else {
            i += digit_run(m + i, m + n);
        }
        const std::size_t int_end = i;
        bool is_float = false;
        if (i < n && m[i] == '.') {
            is_float = true;
            const std::size_t d = ++i;
            i += digit_run(m + i, m + n);
            if (i == d) return false;
        }
        const std::size_t mantissa_end = i;
        if (i < n && (m[i] == 'e' || m[i] == 'E')) {
            is_float = true;
            ++i;
            if (i < n && (m[i] == '+' || m[i] == '-')) ++i;
            const std::size_t d = i;
            while (digit_at(i)) ++i;
            if (i == d) return false;
        }
        pos_ = i;
        const std::size_t digits = int_end - start - (negative ? 1 : 0);
        if (!is_float && digits <= 15) {
            // An integer below 10^15 is its own ECMAScript form; -0 is 0.
            if (negative && digits == 1 && in_[int_end - 1] == '0')
                out_.push_back('0');
            else
                out_.append_from(in_.data() + start, pos_ - start, in_end());
            return true;
        }
        if (short_decimal(start + (negative ? 1 : 0), int_end, mantissa_end, negative)) return true;
        double d = 0;
        auto res = std::from_chars(in_.data() + start, in_.data() + pos_, d);
        if (res.ec != std::errc() || res.ptr != in_.data() + pos_ || !std::isfinite(d)) return false;
        out_.write_with(kNumberTextMax, [&](char* at) { return write_ecmascript(at, d); });
        return true;
    }

    // A number of at most 15 significant digits inside the normal double range: its
    // nearest double's shortest round-trip digits are exactly those digits (two decimals
    // of 15 digits or fewer never share their nearest double), so the canonical form is
    // laid out from the text without converting it. One of 16 or 17 digits takes
    // shortest_of_decimal, which finds the same digits as the conversion without it. The
    // digits before the point are [first, int_end), a point and the fraction's digits may
    // follow up to mantissa_end, then the exponent up to pos_. False leaves the number to
    // the conversion.
    bool short_decimal(std::size_t first, std::size_t int_end, std::size_t mantissa_end, bool negative) {
        const char* m = in_.data();
        std::size_t lo = first;  // the first significant digit
        while (lo < mantissa_end && (m[lo] == '0' || m[lo] == '.')) ++lo;
        if (lo == mantissa_end) {  // zero, whatever its sign and exponent
            out_.push_back('0');
            return true;
        }
        std::size_t hi = mantissa_end;  // behind the last digit that is not 0
        while (m[hi - 1] == '0' || m[hi - 1] == '.') --hi;
        const bool point_inside = lo < int_end && hi > int_end;
        std::size_t count = hi - lo - (point_inside ? 1 : 0);
        if (count > 17) return false;
        // Copied in blocks of 32 bytes where the text has them (the bytes past the digits
        // are not used), not by calls to memcpy.
        char digits[64];
        const std::size_t after = point_inside ? int_end + 1 : lo;  // where the last part to copy starts
        if (in_.size() - after >= 32) {
            std::memcpy(digits, m + lo, 32);
            if (point_inside) std::memcpy(digits + (int_end - lo), m + int_end + 1, 32);
        } else if (point_inside) {
            std::memcpy(digits, m + lo, int_end - lo);
            std::memcpy(digits + (int_end - lo), m + int_end + 1, hi - int_end - 1);
        } else {
            std::memcpy(digits, m + lo, count);
        }
        long point = lo < int_end ? static_cast<long>(int_end - lo) : static_cast<long>(int_end + 1) - static_cast<long>(lo);
        if (mantissa_end < pos_) {
            std::size_t p = mantissa_end + 1;  // behind 'e'
            const bool neg_exp = m[p] == '-';
            if (m[p] == '+' || m[p] == '-') ++p;
            if (pos_ - p > 4) return false;
            long exponent = 0;
            for (; p < pos_; ++p) exponent = exponent * 10 + (m[p] - '0');
            point += neg_exp ? -exponent : exponent;
        }
        if (point < -290 || point > 290) return false;
        if (count > 15) {
            // Read from the text, not from the copy just written (a read of bytes that
            // two writes left waits for both).
            const std::uint64_t d = point_inside ? digits_value(m, m + lo, int_end - lo) * kPow10[hi - int_end - 1] +
                                                       digits_value(m, m + int_end + 1, hi - int_end - 1)
                                                 : digits_value(m, m + lo, count);
            const auto shortest = shortest_of_decimal(d, static_cast<int>(point) - static_cast<int>(count));
            if (!shortest) return false;
            if (shortest->digits != d) {  // not already the shortest spelling
                count = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, shortest->digits).ptr - digits);
                point = shortest->exponent + static_cast<long>(count);
            }
        }
        out_.write_with(kNumberTextPaddedMax, [&](char* at) {
            return write_ecmascript_digits_padded(at, negative, std::string_view(digits, count), static_cast<int>(point));
        });
        return true;
    }

    bool array() {
        if (--depth_left_ == 0) return false;
        ++pos_;
        out_.push_back('[');
        skip_ws();
        if (pos_ < in_.size() && in_[pos_] == ']') {
            ++pos_;
        } else {
            for (;;) {
                if (!value()) return false;
                skip_ws();
                if (pos_ >= in_.size()) return false;
                char c = in_[pos_++];
                if (c == ']') break;
                if (c != ',') return false;
                out_.push_back(',');
            }
        }
        out_.push_back(']');
        ++depth_left_;
        return true;
    }

    bool object() {
        if (--depth_left_ == 0) return false;
        ++pos_;
        const std::size_t open = out_.size();
        out_.push_back('{');
        const std::size_t base = entries_.size();
        const std::size_t key_mark = keys_.size();
        skip_ws();
        if (pos_ < in_.size() && in_[pos_] == '}') {
            ++pos_;
        } else {
            for (;;) {
                skip_ws();
                if (pos_ >= in_.size() || in_[pos_] != '"') return false;
                Entry e{};
                e.begin = out_.size();
                const std::size_t start = ++pos_;
                const std::size_t at = find_string_special(in_, start);
                if (at >= in_.size()) return false;
                if (in_[at] == '"') {  // plain: canonical as it stands
                    pos_ = at + 1;
                    e.key_at = start;
                    e.key_len = at - start;
                    out_.append_from(in_.data() + start - 1, at - start + 2, in_end());
                } else {
                    // Decoded twice: its bytes for the order, its canonical text for the
                    // output.
                    e.decoded = true;
                    e.key_at = keys_.size();
                    if (!unescape<false>(start, at, keys_)) return false;
                    e.key_len = keys_.size() - e.key_at;
                    out_.push_back('"');
                    unescape<true>(start, at, out_);  // read once already: it succeeds
                    out_.push_back('"');
                }
                key_facts(e);
                skip_ws();
                if (pos_ >= in_.size() || in_[pos_] != ':') return false;
                ++pos_;
                out_.push_back(':');
                skip_ws();
                if (!value()) return false;
                e.end = out_.size();
                entries_.push_back(e);
                skip_ws();
                if (pos_ >= in_.size()) return false;
                char c = in_[pos_++];
                if (c == '}') break;
                if (c != ',') return false;
                out_.push_back(',');
            }
        }
        order_members(open, base);
        out_.push_back('}');
        entries_.resize(base);
        keys_.resize(key_mark);
        ++depth_left_;
        return true;
    }

    // The members of the object opened at `open` are entries_[base..]: when they are not
    // already in strictly increasing key order, rewrite them sorted, each repeated key
    // keeping its last value.
    void order_members(std::size_t open, std::size_t base) {
        const std::size_t count = entries_.size() - base;
        if (count < 2) return;
        const Entry* const members = entries_.data() + base;
        // Records of one kind repeat their keys in one order: an object with a remembered
        // object's prefixes, in the same places, takes that object's order.
        Remembered& seen = remembered_[(count * 7 + (members[0].prefix >> 40)) % remembered_.size()];
        if (seen.count == count && seen.holds_for(members)) {
            if (!seen.sorted) write_in_order(open, members, seen.order.data(), count);
            return;
        }
        bool sorted = true;
        for (std::size_t i = 1; i < count && sorted; ++i) sorted = key_less(members[i - 1], members[i]);
        if (sorted) {
            seen.learn(members, count, nullptr);
            return;
        }
        order_.resize(count);
        for (std::size_t i = 0; i < count; ++i) order_[i] = i;
        auto less = [&](std::size_t a, std::size_t b) { return key_less(members[a], members[b]); };
        if (count <= 24) {
            for (std::size_t i = 1; i < count; ++i) {  // stable insertion sort
                std::size_t x = order_[i], j = i;
                for (; j > 0 && less(x, order_[j - 1]); --j) order_[j] = order_[j - 1];
                order_[j] = x;
            }
        } else {
            // Stable: equal keys keep their input order (the indices increase with it).
            std::sort(order_.begin(), order_.end(),
                      [&](std::size_t a, std::size_t b) { return less(a, b) || (!less(b, a) && a < b); });
        }
        // Of equal keys (adjacent, in input order) only the last is written.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < count; ++i)
            if (i + 1 == count || less(order_[i], order_[i + 1])) order_[kept++] = order_[i];
        if (kept == count) seen.learn(members, count, order_.data());
        write_in_order(open, members, order_.data(), kept);
    }

    // Rewrites the members of the object opened at `open` as members[order[0]],
    // members[order[1]], ...
    template <class Index>
    void write_in_order(std::size_t open, const Entry* members, const Index* order, std::size_t count) {
        scratch_.clear();
        for (std::size_t i = 0; i < count; ++i) {
            const Entry& e = members[order[i]];
            if (i != 0) scratch_.push_back(',');
            scratch_.append_from(out_.data() + e.begin, e.end - e.begin, out_.readable_end());
        }
        out_.resize(open + 1);
        out_.append(scratch_.data(), scratch_.size());
    }

    // The key order of a small object whose keys are told apart by their prefixes alone
    // (no two share one, all are UTF-8). Every comparison of such keys is a comparison of
    // their sort prefixes, so the order holds for any object whose keys have the same
    // prefixes in the same places and are UTF-8 too.
    struct Remembered {
        static constexpr std::size_t kMax = 16;
        std::size_t count = 0;  // 0: nothing remembered
        bool sorted = false;
        std::array<std::uint64_t, kMax> prefixes{};
        std::array<std::uint8_t, kMax> order{};

        bool holds_for(const Entry* members) const {
            bool same = true;
            for (std::size_t i = 0; i < count; ++i) same &= members[i].prefix == prefixes[i] && members[i].order != KeyOrder::Units;
            return same;
        }

        // `sorted_order`: the members' order (without repeated keys), or null when they
        // are in order already.
        void learn(const Entry* members, std::size_t n, const std::size_t* sorted_order) {
            count = 0;
            if (n > kMax) return;
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t k = sorted_order != nullptr ? sorted_order[i] : i;
                if (members[k].order == KeyOrder::Units || (i > 0 && members[order[i - 1]].prefix >= members[k].prefix)) return;
                order[i] = static_cast<std::uint8_t>(k);
                prefixes[i] = members[i].prefix;
            }
            sorted = sorted_order == nullptr;
            count = n;
        }
    };

    bool value() {
        skip_ws();
        if (pos_ >= in_.size()) return false;
        switch (in_[pos_]) {
            case '{': return object();
            case '[': return array();
            case '"': return string_value();
            case 'n': return literal("null");
            case 't': return literal("true");
            case 'f': return literal("false");
            default: return number();
        }
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    int depth_left_ = 128;
    std::string keys_text_, scratch_text_;  // the storage of keys_ and scratch_
    Out out_;
    std::vector<Entry> entries_;
    std::vector<std::size_t> order_;
    Out keys_;  // decoded keys
    Out scratch_;
    std::array<Remembered, 8> remembered_{};
    enum class InputUtf8 : std::uint8_t { Unknown, Valid, Invalid } input_utf8_ = InputUtf8::Unknown;
};

}  // namespace

bool canonical_from_text(std::string_view text, std::string& out) {
    TextCanonicalizer c(text, out);
    return c.run();
}

std::optional<std::string> canonical_from_text(std::string_view text) {
    std::string out;
    if (!canonical_from_text(text, out)) return std::nullopt;
    return out;
}

}  // namespace ozra::json
