/*
 * Builds the display and message texts for failed reads. Error::text adds a line and column only
 * when the error has a position. The free functions format the record layer's messages from what
 * was found and what was wanted. unknown_field and unknown_variant share append_one_of, which
 * lists the accepted names in the same way for both.
 */
#include "json/error.hpp"

namespace ozra::json {

std::string Error::text() const {
    // Errors made by failure() have no position, so their text is the bare message, such as
    // "missing field `id`".
    if (!position) return message;
    return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

std::string invalid_type(std::string_view what, std::string_view expected) {
    std::string out = "invalid type: ";
    out.append(what).append(", expected ").append(expected);
    return out;
}

std::string invalid_value(std::string_view what, std::string_view expected) {
    std::string out = "invalid value: ";
    out.append(what).append(", expected ").append(expected);
    return out;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
    std::string out = "invalid length ";
    out.append(std::to_string(n)).append(", expected ").append(expected);
    return out;
}

std::string missing_field(std::string_view key) {
    std::string out = "missing field `";
    out.append(key).push_back('`');
    return out;
}

std::string duplicate_field(std::string_view key) {
    std::string out = "duplicate field `";
    out.append(key).push_back('`');
    return out;
}

namespace {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
void append_one_of(std::string& out, const std::string_view* names, std::size_t count) {
    // No accepted names: unknown_field("x", nullptr, 0) gives "unknown field `x`, expected
    // nothing". With no names, `names` is never read, so it may be null.
    if (count == 0) {
        out.append("nothing");
        return;
    }
    if (count == 1) {
        out.append("`").append(names[0]).append("`");
        return;
    }
    if (count == 2) {
        out.append("`").append(names[0]).append("` or `").append(names[1]).append("`");
        return;
    }
    // Three or more names read "one of `a`, `b`, `c`", with commas only and no "or" before the
    // last.
    out.append("one of ");
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) out.append(", ");
        out.append("`").append(names[i]).append("`");
    }
}

}  // namespace

std::string unknown_field(std::string_view key, const std::string_view* names, std::size_t count) {
    std::string out = "unknown field `";
    out.append(key).append("`, expected ");
    append_one_of(out, names, count);
    return out;
}

std::string unknown_variant(std::string_view name, const std::string_view* names, std::size_t count) {
    std::string out = "unknown variant `";
    out.append(name).append("`, expected ");
    append_one_of(out, names, count);
    return out;
}

}  // namespace ozra::json
