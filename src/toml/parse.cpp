// The only file that sees toml++. It is compiled header-only into this one translation
// unit, without exceptions, with the TOML 1.1 additions enabled (newlines and trailing
// commas in inline tables, \e and \xHH escapes, times without seconds). The same switch
// also enables three extras that TOML 1.1 does not have (hexadecimal floats, "+" and
// non-ASCII letters in bare keys); they are refused here from the source text.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_UNRELEASED_FEATURES 1
#define TOML_ENABLE_FORMATTERS 0
#define TOML_ENABLE_PARSER 1
#define TOML_MAX_NESTED_VALUES 128
#include <toml++/toml.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/utf8.hpp"
#include "toml/key_depth_guard.hpp"
#include "toml/parse.hpp"

namespace ozra::toml {

namespace {

Location location(const ::toml::source_position& p) {
    return Location{static_cast<std::uint32_t>(p.line), static_cast<std::uint32_t>(p.column)};
}

Span span_of(const ::toml::source_region& r) { return Span{location(r.begin), location(r.end)}; }

bool is_bare_key_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Finds the source bytes at a line and column.
class SourceIndex {
public:
    explicit SourceIndex(std::string_view text) : text_(text) {
        line_starts_.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') line_starts_.push_back(i + 1);
    }

    // The text from the location to the end of its line.
    std::string_view at(const Location& where) {
        if (where.line == 0 || where.line > line_starts_.size()) return {};
        const std::size_t start = line_starts_[where.line - 1];
        const std::size_t end = where.line < line_starts_.size() ? line_starts_[where.line] : text_.size();
        // Walks on from the last place asked for when it lies before this one on the line.
        std::size_t offset = start;
        std::uint32_t column = 1;
        if (cached_line_ == where.line && cached_column_ <= where.column) {
            offset = cached_offset_;
            column = cached_column_;
        }
        while (column < where.column && offset < end) {
            std::size_t len = platform::utf8_sequence_length(text_, offset);
            offset += len == 0 ? 1 : len;
            ++column;
        }
        cached_line_ = where.line;
        cached_column_ = column;
        cached_offset_ = offset;
        return text_.substr(offset, end - offset);
    }

private:
    std::string_view text_;
    std::vector<std::size_t> line_starts_;
    std::uint32_t cached_line_ = 0;
    std::uint32_t cached_column_ = 0;
    std::size_t cached_offset_ = 0;
};

class Converter {
public:
    explicit Converter(std::string_view text) : source_(text) {}

    std::expected<Node, Error> table(const ::toml::table& t) {
        Node out;
        out.kind = NodeKind::Table;
        out.span = span_of(t.source());
        out.members.reserve(t.size());
        for (auto&& [key, value] : t) {
            Span key_span = span_of(key.source());
            if (auto st = check_key(key.str(), key_span); !st) return std::unexpected(st.error());
            auto converted = node(value);
            if (!converted) return converted;
            out.members.push_back(Member{std::string(key.str()), key_span, std::move(*converted)});
        }
        // toml++ keeps keys sorted; the document's order is the order of their places.
        std::stable_sort(out.members.begin(), out.members.end(),
                         [](const Member& a, const Member& b) { return a.key_span.begin < b.key_span.begin; });
        return out;
    }

private:
    std::expected<Node, Error> node(const ::toml::node& n) {
        Node out;
        out.span = span_of(n.source());
        switch (n.type()) {
            case ::toml::node_type::table: return table(*n.as_table());
            case ::toml::node_type::array: {
                out.kind = NodeKind::Array;
                const ::toml::array& a = *n.as_array();
                out.items.reserve(a.size());
                for (const ::toml::node& e : a) {
                    auto converted = node(e);
                    if (!converted) return converted;
                    out.items.push_back(std::move(*converted));
                }
                return out;
            }
            case ::toml::node_type::string:
                out.kind = NodeKind::String;
                out.text = n.as_string()->get();
                return out;
            case ::toml::node_type::integer:
                out.kind = NodeKind::Integer;
                out.integer = n.as_integer()->get();
                return out;
            case ::toml::node_type::floating_point: {
                std::string_view written = source_.at(out.span.begin);
                if (!written.empty() && (written.front() == '+' || written.front() == '-')) written.remove_prefix(1);
                if (written.size() >= 2 && written[0] == '0' && (written[1] == 'x' || written[1] == 'X'))
                    return fail_at(out.span, "hexadecimal floating-point values are not TOML");
                out.kind = NodeKind::Float;
                out.number = n.as_floating_point()->get();
                return out;
            }
            case ::toml::node_type::boolean:
                out.kind = NodeKind::Boolean;
                out.boolean = n.as_boolean()->get();
                return out;
            case ::toml::node_type::date:
                out.kind = NodeKind::LocalDate;
                set_date(out.date_time, n.as_date()->get());
                return out;
            case ::toml::node_type::time:
                out.kind = NodeKind::LocalTime;
                set_time(out.date_time, n.as_time()->get());
                return out;
            case ::toml::node_type::date_time: {
                const ::toml::date_time& dt = n.as_date_time()->get();
                set_date(out.date_time, dt.date);
                set_time(out.date_time, dt.time);
                out.kind = dt.offset ? NodeKind::OffsetDateTime : NodeKind::LocalDateTime;
                if (dt.offset) out.date_time.offset_minutes = dt.offset->minutes;
                return out;
            }
            default: return fail_at(out.span, "unsupported value");
        }
    }

    static void set_date(DateTime& out, const ::toml::date& d) {
        out.year = d.year;
        out.month = d.month;
        out.day = d.day;
    }

    static void set_time(DateTime& out, const ::toml::time& t) {
        out.hour = t.hour;
        out.minute = t.minute;
        out.second = t.second;
        out.nanosecond = t.nanosecond;
    }

    // A bare key holds only ASCII letters, digits, "_" and "-"; anything else must have
    // been quoted.
    Status check_key(std::string_view key, const Span& span) {
        if (!key.empty() && std::all_of(key.begin(), key.end(), is_bare_key_byte)) return {};
        std::string_view written = source_.at(span.begin);
        if (!written.empty() && (written.front() == '"' || written.front() == '\'')) return {};
        return fail_at(span, "invalid bare key: only ASCII letters, digits, `_` and `-` may stand unquoted");
    }

    SourceIndex source_;
};

}  // namespace

std::expected<Node, Error> parse(std::string_view text) {
    if (auto refused = check_dotted_key_depth(text)) return std::unexpected(std::move(*refused));
    ::toml::parse_result result = ::toml::parse(text);
    if (!result) {
        const ::toml::parse_error& e = result.error();
        return fail_at(span_of(e.source()), std::string(e.description()));
    }
    auto root = Converter(text).table(result.table());
    // The root table spans the whole text; its own failures name no place.
    if (root) root->span = Span{};
    return root;
}

}  // namespace ozra::toml
