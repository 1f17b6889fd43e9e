#pragma once
// A JSON argument as the reader gave it: an unreadable one raises OzraCanonicalizeError with
// "parse <what>: " before the reader's text, the same for every function that takes one.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "failure.hpp"
#include "json/error.hpp"

namespace ozra::py {

template <class T>
Outcome<T> parsed(std::expected<T, json::Error> read, std::string_view what) {
    if (!read) return fail(Exc::OzraCanonicalizeError, "parse " + std::string(what) + ": " + read.error().text());
    return std::move(*read);
}

}  // namespace ozra::py
