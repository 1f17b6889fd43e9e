#pragma once
// What the JSON fuzz harnesses run on each input, shared with the corpus replay inside the
// native tests. Every input goes through the reader in its three modes (direct from text
// and bytes, buffered value, tag buffer) and through the canonicalizer; whatever the
// outcome, these invariants must hold, or the process stops:
//  - a direct read that fails says where; one from a value does not;
//  - a record or value that reads writes back to text that reads again to the same
//    record, in the compact and the pretty layout alike, and its JSON value writes the
//    same text;
//  - canonical bytes never fail for a value that was read, and are a fixed point;
//  - the one-pass canonicalizer accepts only what the reader accepts, and when it answers
//    it gives the same bytes as the reader and the value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/canonical.hpp"
#include "json/canonical_text.hpp"
#include "json/record.hpp"
#include "json_fuzz_records.hpp"

namespace ozra::json::fuzz {

inline void require(bool ok) {
    if (!ok) std::abort();
}

template <class T>
void written_form_is_stable(const T& value) {
    const std::string compact = to_json(value);
    auto again = read_text<T>(compact);
    require(again.has_value());
    require(to_json(*again) == compact);
    require(to_json_text(to_value(value)) == compact);
    std::string pretty;
    write_pretty(pretty, value, 1);
    auto from_pretty = read_text<T>(pretty);
    require(from_pretty.has_value());
    require(to_json(*from_pretty) == compact);
}

template <class T>
void read_in_every_mode(std::string_view in) {
    for (Input mode : {Input::Text, Input::Bytes}) {
        auto r = read_document<T>(in, mode);
        if (r)
            written_form_is_stable(*r);
        else
            require(r.error().position.has_value());
    }
    if (auto v = parse_bytes(in)) {
        auto r = from_value<T>(*v);
        if (r)
            written_form_is_stable(*r);
        else
            require(!r.error().position.has_value());
    }
    Reader reader(in, Input::Bytes);
    if (auto buffer = read_tag_buffer(reader); buffer && reader.end_document()) {
        auto r = from_tag_buffer<T>(*buffer);
        if (r) written_form_is_stable(*r);
    }
}

inline void value_round_trips(std::string_view in, Input mode) {
    auto v = read_document<Value>(in, mode);
    if (!v) {
        require(v.error().position.has_value());
        return;
    }
    const std::string compact = to_json_text(*v);
    auto again = parse_text(compact);
    require(again.has_value());
    require(to_json_text(*again) == compact);
    std::string pretty;
    write_value_pretty(pretty, *v);
    auto from_pretty = parse_text(pretty);
    require(from_pretty.has_value());
    require(to_json_text(*from_pretty) == compact);
}

// The reader in all its modes, over the sample records.
inline int reader_one(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    value_round_trips(in, Input::Text);
    value_round_trips(in, Input::Bytes);
    read_in_every_mode<sample::Envelope>(in);
    read_in_every_mode<sample::Input>(in);
    read_in_every_mode<sample::Suspension>(in);
    read_in_every_mode<sample::Guardrail>(in);
    read_in_every_mode<sample::Surface>(in);
    read_in_every_mode<std::vector<sample::Approver>>(in);
    return 0;
}

// The canonicalizer: what reads canonicalizes, and canonical bytes are a fixed point.
inline int canonical_one(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto v = parse_text(in);
    auto fast = canonical_from_text(in);
    if (!v) {
        require(!fast.has_value());
        return 0;
    }
    auto bytes = raw_canonical_bytes(*v);
    require(bytes.has_value());
    require(!fast.has_value() || *fast == *bytes);
    auto again = parse_text(*bytes);
    require(again.has_value());
    auto twice = raw_canonical_bytes(*again);
    require(twice.has_value() && *twice == *bytes);
    auto omitted = canonical_bytes_excluding(*v, kHashRegionExcludedKeys);
    require(omitted.has_value() && omitted->size() <= bytes->size());
    return 0;
}

}  // namespace ozra::json::fuzz
