#include "json/canonical.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "json/number_text.hpp"
#include "json/utf8.hpp"
#include "json/key_order.hpp"
#include "json/writer.hpp"

namespace ozra::json {

namespace {

// The key as UTF-16 code units; a byte that starts no UTF-8 sequence stands for itself.
std::u16string utf16_units(std::string_view key) {
    std::u16string out;
    out.reserve(key.size());
    std::size_t i = 0;
    while (i < key.size()) {
        std::size_t len = utf8_sequence_length(key, i);
        if (len == 0) {
            out.push_back(static_cast<char16_t>(static_cast<unsigned char>(key[i])));
            ++i;
            continue;
        }
        std::uint32_t cp = utf8_decode(key, i, len);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

class Canonicalizer {
public:
    explicit Canonicalizer(std::string& out) : out_(out) {}

    bool value(const Value& v, std::span<const std::string_view> omit) {
        switch (v.kind()) {
            case Value::Kind::Null: out_.append("null"); return true;
            case Value::Kind::Bool: out_.append(v.as_bool() ? "true" : "false"); return true;
            case Value::Kind::U64: append_ecmascript(out_, static_cast<double>(v.as_u64())); return true;
            case Value::Kind::I64: append_ecmascript(out_, static_cast<double>(v.as_i64())); return true;
            case Value::Kind::F64:
                if (!std::isfinite(v.as_f64())) return false;
                append_ecmascript(out_, v.as_f64());
                return true;
            case Value::Kind::String: append_json_string(out_, v.as_string()); return true;
            case Value::Kind::Array: {
                out_.push_back('[');
                bool first = true;
                for (const Value& e : v.as_array()) {
                    if (!first) out_.push_back(',');
                    first = false;
                    if (!value(e, {})) return false;
                }
                out_.push_back(']');
                return true;
            }
            case Value::Kind::Object: return object(v.as_object(), omit);
        }
        return false;
    }

private:
    bool object(const Object& o, std::span<const std::string_view> omit) {
        std::vector<const Member*> members;
        members.reserve(o.size());
        bool utf16 = false;
        for (const Member& m : o) {
            if (std::find(omit.begin(), omit.end(), m.key) != omit.end()) continue;
            members.push_back(&m);
            utf16 = utf16 || needs_utf16_order(m.key);
        }
        if (utf16) {
            std::vector<std::pair<std::u16string, const Member*>> keyed;
            keyed.reserve(members.size());
            for (const Member* m : members) keyed.emplace_back(utf16_units(m->key), m);
            std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
                if (a.first != b.first) return a.first < b.first;
                return a.second->key < b.second->key;
            });
            for (std::size_t i = 0; i < keyed.size(); ++i) members[i] = keyed[i].second;
        } else {
            std::sort(members.begin(), members.end(),
                      [](const Member* a, const Member* b) { return std::string_view(a->key) < std::string_view(b->key); });
        }
        out_.push_back('{');
        bool first = true;
        for (const Member* m : members) {
            if (!first) out_.push_back(',');
            first = false;
            append_json_string(out_, m->key);
            out_.push_back(':');
            if (!value(m->value, {})) return false;
        }
        out_.push_back('}');
        return true;
    }

    std::string& out_;
};

}  // namespace

std::string CanonError::debug() const {
    std::string out = "CanonError(\"";
    for (char c : message) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.append("\")");
    return out;
}

std::expected<std::string, CanonError> canonical_bytes_excluding(const Value& value,
                                                                 std::span<const std::string_view> omit) {
    std::string out;
    Canonicalizer c(out);
    if (!c.value(value, omit)) return std::unexpected(CanonError{"invalid float value"});
    return out;
}

std::expected<std::string, CanonError> raw_canonical_bytes(const Value& value) {
    return canonical_bytes_excluding(value, {});
}

bool utf16_key_less(std::string_view a, std::string_view b) {
    if (!needs_utf16_order(a) && !needs_utf16_order(b)) return a < b;
    auto ua = utf16_units(a);
    auto ub = utf16_units(b);
    if (ua != ub) return ua < ub;
    return a < b;
}

}  // namespace ozra::json
