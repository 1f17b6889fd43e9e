/*
 * Builds RFC 8785 canonical bytes from a parsed JSON value tree. canonical_bytes_excluding runs a
 * Canonicalizer over a local string, and its value method recurses through arrays and objects,
 * appending text as it goes. A non-finite double makes a call return false; that false passes up
 * through every level, and the partial string is dropped. The omit list reaches only the top-level
 * object, because every nested call passes an empty span.
 */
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

class Canonicalizer {
public:
    explicit Canonicalizer(std::string& out) : out_(out) {}

    bool value(const Value& v, std::span<const std::string_view> omit) {
        switch (v.kind()) {
            case Value::Kind::Null: out_.append("null"); return true;
            case Value::Kind::Bool: out_.append(v.as_bool() ? "true" : "false"); return true;
            // Integers go through their nearest double first, so a u64 of 9007199254740993 (2^53 +
            // 1) is written as 9007199254740992.
            case Value::Kind::U64: append_ecmascript(out_, static_cast<double>(v.as_u64())); return true;
            case Value::Kind::I64: append_ecmascript(out_, static_cast<double>(v.as_i64())); return true;
            case Value::Kind::F64:
                // NaN and infinities have no JSON spelling, so the whole canonicalization fails.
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
                    // Array elements and nested members never get the omit list.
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
        // Pointers into o let the members be sorted without copying their keys or values.
        std::vector<const Member*> members;
        members.reserve(o.size());
        bool utf16 = false;
        for (const Member& m : o) {
            if (std::find(omit.begin(), omit.end(), m.key) != omit.end()) continue;
            members.push_back(&m);
            utf16 = utf16 || needs_utf16_order(m.key);
        }
        // Byte comparison is used unless needs_utf16_order flags at least one kept key; then every
        // pair goes through utf16_key_less.
        if (utf16) {
            std::sort(members.begin(), members.end(),
                      [](const Member* a, const Member* b) { return utf16_key_less(a->key, b->key); });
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
    // Quotes and backslashes are escaped, so the message a"b gives CanonError("a\"b").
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
    // Omits nothing, so plat_hash and sig stay in the bytes.
    return canonical_bytes_excluding(value, {});
}

}  // namespace ozra::json
