#pragma once
// Arguments of one call, bound to the function's parameters and converted to the kinds
// the registration table declares. A function body reads them by position.
#include <Python.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "failure.hpp"
#include "key_handle.hpp"
#include "platform/lent_buffer.hpp"
#include "ref.hpp"

namespace ozra::py {

// How a parameter is converted from Python.
enum class Kind : std::uint8_t {
    Bytes,      // bytes (or a subclass), read in place
    Str,        // str (or a subclass), as UTF-8
    U64,        // int from 0 to 2^64 - 1
    U32,        // int from 0 to 2^32 - 1
    Bool,       // bool
    Key,        // KeyHandle, borrowed for the call
    StrList,    // list of str
    BytesList,  // list of bytes
    Object,     // any object, converted by the function itself
};

// The default of an optional parameter, as written in the text signature.
enum class Default : std::uint8_t { Required, None, False, Timeout };

struct Param {
    const char* name;
    Kind kind;
    Default fallback = Default::Required;
};

using Bytes = std::span<const std::uint8_t>;

// One converted argument; monostate when an optional parameter is None or absent.
using Value = std::variant<std::monostate, Bytes, std::string_view, std::uint64_t, bool,
                           const KeyHandleObject*, PyObject*, std::vector<std::string>, std::vector<std::vector<std::uint8_t>>>;

class Args {
public:
    Bytes bytes(std::size_t i) const { return std::get<Bytes>(values_.at(i)); }
    std::string_view str(std::size_t i) const { return std::get<std::string_view>(values_.at(i)); }
    std::uint64_t u64(std::size_t i) const { return std::get<std::uint64_t>(values_.at(i)); }
    std::uint32_t u32(std::size_t i) const { return static_cast<std::uint32_t>(u64(i)); }
    bool flag(std::size_t i) const { return std::get<bool>(values_.at(i)); }
    const KeyHandleObject& key(std::size_t i) const { return *std::get<const KeyHandleObject*>(values_.at(i)); }
    const std::vector<std::string>& str_list(std::size_t i) const {
        return std::get<std::vector<std::string>>(values_.at(i));
    }
    const std::vector<std::vector<std::uint8_t>>& bytes_list(std::size_t i) const {
        return std::get<std::vector<std::vector<std::uint8_t>>>(values_.at(i));
    }
    PyObject* object(std::size_t i) const { return std::get<PyObject*>(values_.at(i)); }
    bool present(std::size_t i) const { return !std::holds_alternative<std::monostate>(values_.at(i)); }
    std::optional<std::string_view> opt_str(std::size_t i) const {
        return present(i) ? std::optional(str(i)) : std::nullopt;
    }
    std::optional<Bytes> opt_bytes(std::size_t i) const {
        return present(i) ? std::optional(bytes(i)) : std::nullopt;
    }

    // Used by the binder only.
    std::vector<Value>& values() { return values_; }
    std::vector<KeyBorrow>& borrows() { return borrows_; }
    // Keeps text the binder made (not a view into an argument) until the call returns.
    std::string& kept_text() { return texts_.emplace_back(platform::BufferSlot::ArgumentText).text(); }
    void drop_last_text() { texts_.pop_back(); }

private:
    std::vector<Value> values_;
    std::deque<platform::LentString> texts_;  // never moved once made: views into them stay valid
    std::vector<KeyBorrow> borrows_;  // released when the call returns, successfully or not
};

}  // namespace ozra::py
