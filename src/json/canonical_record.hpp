#pragma once
// RFC 8785 bytes of a value of any codec, written straight through the canonical writer
// (writer.hpp) instead of first building its JSON value: the same bytes as
// canonical_bytes_excluding(to_value(value), omit), without the value tree.
#include <span>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "json/writer.hpp"

namespace ozra::json {

// Appends the canonical bytes and returns true; or, for the few values the writer cannot
// settle alone (a number that is not finite, a key written twice in one object), leaves
// `out` as it was and returns false: the caller canonicalizes the value instead.
template <class T>
bool append_canonical(std::string& out, const T& value, std::span<const std::string_view> omit) {
    const std::size_t mark = out.size();
    Writer w(out, Writer::Canonical{omit});
    codec<T>::write(w, value);
    if (w.canonical_complete()) return true;
    out.resize(mark);
    return false;
}

}  // namespace ozra::json
