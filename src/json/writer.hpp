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
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace ozra::json {

class Writer {
public:
    // Compact.
    explicit Writer(std::string& out) : out_(out) {}
    // Indented, the first value at `depth`.
    Writer(std::string& out, std::size_t depth, std::string_view unit = "  ")
        : out_(out), pretty_(true), base_depth_(depth), unit_(unit) {}

    bool pretty() const noexcept { return pretty_; }
    std::string& out() noexcept { return out_; }

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // A member's key; the member's value follows.
    void key(std::string_view k);

    void null();
    void boolean(bool b);
    void u64(std::uint64_t n);
    void i64(std::int64_t n);
    void f64(double d);  // the writer's float layout (number_text.hpp)
    void string(std::string_view s);
    void value(const Value& v);

private:
    struct Frame {
        bool array;
        bool empty;
    };
    void before_value();
    void newline_indent(std::size_t depth);

    std::string& out_;
    bool pretty_ = false;
    std::size_t base_depth_ = 0;
    std::string_view unit_;
    std::vector<Frame> frames_;
};

// Appends `s` as a JSON string (quotes included).
void append_json_string(std::string& out, std::string_view s);

// Whole values.
void write_value(std::string& out, const Value& v);
void write_value_pretty(std::string& out, const Value& v, std::size_t depth = 0);
std::string to_json_text(const Value& v);

}  // namespace ozra::json
