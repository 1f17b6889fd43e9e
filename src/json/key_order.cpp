#include "json/key_order.hpp"

#include <cstdint>

#include "json/utf8.hpp"

namespace ozra::json {

namespace {

// A key read as UTF-16 code units one at a time, without building them: each well-formed
// UTF-8 sequence gives its character's one or two units, and a byte that starts no
// well-formed sequence stands for itself.
class Utf16Units {
public:
    Utf16Units(std::string_view key, std::size_t at) : key_(key), at_(at) {}

    // The next unit, or -1 at the end of the key.
    int next() {
        if (low_ != 0) {
            const int unit = low_;
            low_ = 0;
            return unit;
        }
        if (at_ >= key_.size()) return -1;
        const std::size_t len = utf8_sequence_length(key_, at_);
        if (len == 0) return static_cast<unsigned char>(key_[at_++]);
        std::uint32_t cp = utf8_decode(key_, at_, len);
        at_ += len;
        if (cp < 0x10000) return static_cast<int>(cp);
        cp -= 0x10000;
        low_ = static_cast<int>(0xDC00 + (cp & 0x3FF));
        return static_cast<int>(0xD800 + (cp >> 10));
    }

private:
    std::string_view key_;
    std::size_t at_;
    int low_ = 0;
};

constexpr bool is_continuation(std::string_view s, std::size_t at) {
    return at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
}

// Where the character at `at` sorts among characters by UTF-16 units: below U+D800 by its
// code point, then the supplementary characters (whose first unit is a surrogate), then
// U+E000 to U+FFFF. -1 at the end of the key, -2 where no well-formed sequence starts.
inline std::int32_t utf16_rank_at(std::string_view s, std::size_t at) {
    if (at == s.size()) return -1;
    const std::size_t len = utf8_sequence_length(s, at);
    if (len == 0) return -2;
    const auto cp = static_cast<std::int32_t>(utf8_decode(s, at, len));
    if (cp < 0xD800) return cp;
    return cp >= 0x10000 ? cp - 0x10000 + 0xD800 : cp + 0x100000;
}

}  // namespace

bool utf16_key_less(std::string_view a, std::string_view b) {
    std::size_t i = first_difference(a, b);
    // Back to a place where both keys start a unit of their own: a byte that is not a
    // continuation byte (or the end) in both. No sequence reaches over such a byte, so
    // the shared bytes before it give both keys the same units, and the units from it on
    // decide. In UTF-8 this is the start of the first character that differs.
    while (i > 0 && (is_continuation(a, i) || is_continuation(b, i))) --i;
    // Two different well-formed characters there (or one key's end) decide; in UTF-8 keys
    // they always do.
    const std::int32_t ra = utf16_rank_at(a, i), rb = utf16_rank_at(b, i);
    if (ra != rb && ra != -2 && rb != -2) return ra < rb;
    Utf16Units ua(a, i), ub(b, i);
    for (;;) {
        const int x = ua.next(), y = ub.next();
        if (x != y) return x < y;
        if (x < 0) break;
    }
    return a < b;  // the same units from different bytes (not UTF-8): by the bytes
}

}  // namespace ozra::json
