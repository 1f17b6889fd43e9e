#include "json/writer.hpp"

#include <array>

#include "json/number_text.hpp"

namespace ozra::json {

namespace {

// 0: copied as it is; otherwise the character after the backslash ('u' for \u00XX).
constexpr std::array<char, 256> kEscape = [] {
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

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char e = kEscape[static_cast<unsigned char>(s[i])];
        if (e == 0) continue;
        out.append(s.data() + run, i - run);
        out.push_back('\\');
        out.push_back(e);
        if (e == 'u') {
            auto c = static_cast<unsigned char>(s[i]);
            out.append("00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
        run = i + 1;
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

void Writer::newline_indent(std::size_t depth) {
    out_.push_back('\n');
    for (std::size_t i = 0; i < depth; ++i) out_.append(unit_);
}

void Writer::before_value() {
    if (frames_.empty() || !frames_.back().array) return;  // top level, or after a key
    Frame& f = frames_.back();
    if (!f.empty) out_.push_back(',');
    f.empty = false;
    if (pretty_) newline_indent(base_depth_ + frames_.size());
}

void Writer::key(std::string_view k) {
    Frame& f = frames_.back();
    if (!f.empty) out_.push_back(',');
    f.empty = false;
    if (pretty_) newline_indent(base_depth_ + frames_.size());
    append_json_string(out_, k);
    if (pretty_)
        out_.append(": ");
    else
        out_.push_back(':');
}

void Writer::begin_object() {
    before_value();
    out_.push_back('{');
    frames_.push_back(Frame{false, true});
}

void Writer::begin_array() {
    before_value();
    out_.push_back('[');
    frames_.push_back(Frame{true, true});
}

void Writer::end_object() {
    bool empty = frames_.back().empty;
    frames_.pop_back();
    if (pretty_ && !empty) newline_indent(base_depth_ + frames_.size());
    out_.push_back('}');
}

void Writer::end_array() {
    bool empty = frames_.back().empty;
    frames_.pop_back();
    if (pretty_ && !empty) newline_indent(base_depth_ + frames_.size());
    out_.push_back(']');
}

void Writer::null() {
    before_value();
    out_.append("null");
}

void Writer::boolean(bool b) {
    before_value();
    out_.append(b ? "true" : "false");
}

void Writer::u64(std::uint64_t n) {
    before_value();
    append_u64(out_, n);
}

void Writer::i64(std::int64_t n) {
    before_value();
    append_i64(out_, n);
}

void Writer::f64(double d) {
    before_value();
    append_double(out_, d);
}

void Writer::string(std::string_view s) {
    before_value();
    append_json_string(out_, s);
}

void Writer::value(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: null(); break;
        case Value::Kind::Bool: boolean(v.as_bool()); break;
        case Value::Kind::U64: u64(v.as_u64()); break;
        case Value::Kind::I64: i64(v.as_i64()); break;
        case Value::Kind::F64: f64(v.as_f64()); break;
        case Value::Kind::String: string(v.as_string()); break;
        case Value::Kind::Array:
            begin_array();
            for (const Value& e : v.as_array()) value(e);
            end_array();
            break;
        case Value::Kind::Object:
            begin_object();
            for (const Member& m : v.as_object()) {
                key(m.key);
                value(m.value);
            }
            end_object();
            break;
    }
}

void write_value(std::string& out, const Value& v) {
    Writer w(out);
    w.value(v);
}

void write_value_pretty(std::string& out, const Value& v, std::size_t depth) {
    Writer w(out, depth);
    w.value(v);
}

std::string to_json_text(const Value& v) {
    std::string out;
    write_value(out, v);
    return out;
}

}  // namespace ozra::json
