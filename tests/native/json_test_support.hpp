/*
 * Every reading path in Mode goes through read_in, which hands back either a sample record or the
 * first error met. outcome and round_trip both call read_in, then squeeze the result into one
 * string: outcome gives "ok" or the error text, and round_trip gives the compact rewrite.
 * readers() maps record names to outcome instantiations, so a test can pick a record type by name
 * and run it in any Mode. The table keeps no state between calls beyond what is built on its first
 * use.
 */
#pragma once
// Shared by the JSON test files: reading a sample record in each of the four input kinds
// and reporting "ok" or the failure's display text.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "../fuzz/json_fuzz_records.hpp"

namespace ozra::json::testing {

// Text and Bytes call the direct readers. Buffered parses a whole Value first and then converts
// it. Tag fills a tag buffer through a Reader and converts that.
enum class Mode { Text, Bytes, Buffered, Tag };

// Gives a label for test names and failure messages. "?" comes back only for a value outside the
// four enumerators, since each case returns.
inline const char* mode_name(Mode m) {
    switch (m) {
        case Mode::Text: return "text";
        case Mode::Bytes: return "bytes";
        case Mode::Buffered: return "buffered";
        case Mode::Tag: return "tag";
    }
    return "?";
}

template <class T>
std::expected<T, Error> read_in(Mode m, std::string_view in) {
    switch (m) {
        case Mode::Text: return read_text<T>(in);
        case Mode::Bytes: return read_bytes<T>(in);
        // Any parse error is passed on unchanged before from_value runs, so the conversion only
        // ever sees a fully parsed value.
        case Mode::Buffered: {
            auto v = parse_bytes(in);
            if (!v) return std::unexpected(v.error());
            return from_value<T>(*v);
        }
        case Mode::Tag: {
            Reader r(in, Input::Bytes);
            auto v = read_tag_buffer(r);
            if (!v) return std::unexpected(v.error());
            // The end of the document is checked before conversion, so an end_document error is
            // reported ahead of any conversion error.
            if (auto st = r.end_document(); !st) return std::unexpected(st.error());
            return from_tag_buffer<T>(*v);
        }
    }
    // Reached only when m holds a value outside the four enumerators.
    return failure("bad mode");
}

template <class T>
std::string outcome(Mode m, std::string_view in) {
    auto r = read_in<T>(m, in);
    return r ? std::string("ok") : r.error().text();
}

// Reads and writes back compact; "error: ..." on failure.
template <class T>
std::string round_trip(Mode m, std::string_view in) {
    auto r = read_in<T>(m, in);
    return r ? to_json(*r) : "error: " + r.error().text();
}

using Outcome = std::function<std::string(Mode, std::string_view)>;

// Built once, on the first call, as a function-local static. Value sits beside the sample types so
// the same lookup covers the generic value too.
inline const std::map<std::string, Outcome>& readers() {
    static const std::map<std::string, Outcome> table = {
        {"Approver", &outcome<sample::Approver>},     {"Suspension", &outcome<sample::Suspension>},
        {"ContextRef", &outcome<sample::ContextRef>}, {"Facts", &outcome<sample::Facts>},
        {"Finding", &outcome<sample::Finding>},       {"Surface", &outcome<sample::Surface>},
        {"Guardrail", &outcome<sample::Guardrail>},   {"Condition", &outcome<sample::Condition>},
        {"Outcome", &outcome<sample::Outcome>},       {"Metrics", &outcome<sample::Metrics>},
        {"Input", &outcome<sample::Input>},           {"Envelope", &outcome<sample::Envelope>},
        {"Decision", &outcome<sample::Decision>},     {"Value", &outcome<Value>},
        {"Approval", &outcome<sample::Approval>},
    };
    return table;
}

}  // namespace ozra::json::testing
