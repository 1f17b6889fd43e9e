/*
 * Builds the text that messages use to name a value found where another was wanted: a kind word,
 * then for scalars the value itself in backticks or, for strings, as an escaped quoted literal.
 * describe picks the helper from the value's kind; arrays and objects get only a kind word.
 */
#include "json/describe.hpp"

#include "json/number_text.hpp"
#include "json/utf8.hpp"

namespace ozra::json {

std::string describe_unsigned(std::uint64_t n) {
    std::string out = "integer `";
    append_u64(out, n);
    out.push_back('`');
    return out;
}

std::string describe_signed(std::int64_t n) {
    std::string out = "integer `";
    append_i64(out, n);
    out.push_back('`');
    return out;
}

std::string describe_float(double d) {
    std::string out = "floating point `";
    append_double(out, d);
    out.push_back('`');
    return out;
}

std::string describe_string(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "string \"";
    out.reserve(text.size() + 10);
    std::size_t i = 0;
    while (i < text.size()) {
        // A length of zero means no valid sequence starts at i, so one replacement character is
        // written and only that byte is skipped; each such byte gets its own U+FFFD.
        std::size_t len = utf8_sequence_length(text, i);
        if (len == 0) {
            out.append("\xEF\xBF\xBD");  // U+FFFD
            ++i;
            continue;
        }
        std::uint32_t cp = utf8_decode(text, i, len);
        switch (cp) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\t': out.append("\\t"); break;
            case '\r': out.append("\\r"); break;
            case '\n': out.append("\\n"); break;
            case 0: out.append("\\0"); break;
            default:
                if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
                    out.append("\\u{");
                    if (cp >= 0x10) out.push_back(kHex[cp >> 4]);
                    out.push_back(kHex[cp & 0xF]);
                    out.push_back('}');
                } else {
                    // The original bytes are copied rather than re-encoding cp, so valid
                    // multi-byte characters pass through unchanged.
                    out.append(text.substr(i, len));
                }
        }
        i += len;
    }
    out.push_back('"');
    return out;
}

std::string describe(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Null: return "null";
        case Value::Kind::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Kind::U64: return describe_unsigned(value.as_u64());
        case Value::Kind::I64: return describe_signed(value.as_i64());
        case Value::Kind::F64: return describe_float(value.as_f64());
        case Value::Kind::String: return describe_string(value.as_string());
        case Value::Kind::Array: return "sequence";
        case Value::Kind::Object: return "map";
    }
    // Reached only when kind() holds a value outside the enumerators listed in the switch.
    return "value";
}

}  // namespace ozra::json
