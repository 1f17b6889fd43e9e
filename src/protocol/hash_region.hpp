#pragma once
// The hash-region canonical bytes of what the system built: RFC 8785 with the top-level
// keys "plat_hash" and "sig" left out. Every digest and signature over a JSON value starts
// from them.
#include <span>
#include <string>
#include <string_view>

#include "json/canonical.hpp"
#include "json/canonical_record.hpp"
#include "json/value.hpp"
#include "platform/panic.hpp"

namespace ozra::protocol {

// A value built by the system holds only finite numbers, so a failure is a broken
// invariant (Panic).
std::string hash_region_bytes(const json::Value& value);

// The same bytes for a value of any codec: straight from the record when the canonical
// writer settles it alone, through its JSON value otherwise.
template <class T>
std::string hash_region_bytes_of(const T& value) {
    std::string out;
    if (json::append_canonical(out, value, json::kHashRegionExcludedKeys)) return out;
    return hash_region_bytes(json::to_value(value));
}

}  // namespace ozra::protocol
