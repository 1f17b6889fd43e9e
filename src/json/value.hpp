#pragma once
// The generic JSON value: null, a boolean, a number kept as exactly one of an unsigned
// 64-bit integer, a negative signed 64-bit integer or a double, a string (any bytes, NUL
// included), an array, or an object whose members keep their insertion order.
//
// An object built by `insert` names each key once: a key given again keeps its first
// place and takes the later value. Large objects carry a hash index keyed with a secret
// drawn once per process, so that hostile documents with many keys stay linear.
// `push_back` appends without looking; only the tag buffer uses it, to keep repeats.
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ozra::json {

class Value;
struct Member;
class KeyIndex;

class Object {
public:
    Object() noexcept;
    Object(const Object& other);
    Object(Object&& other) noexcept;
    Object& operator=(const Object& other);
    Object& operator=(Object&& other) noexcept;
    ~Object();

    std::size_t size() const noexcept;
    bool empty() const noexcept;
    const Member* begin() const noexcept;
    const Member* end() const noexcept;
    Member* begin() noexcept;
    Member* end() noexcept;
    const Member& operator[](std::size_t i) const;

    // Adds the member, or replaces the value of the member that already has this key.
    void insert(std::string key, Value value);
    // Appends the member even when the key is already there (tag buffers keep repeats).
    void push_back(std::string key, Value value);
    // The value of the first member with this key, or nullptr.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // Removes every member with this key; true when one was there.
    bool erase(std::string_view key);
    void reserve(std::size_t n);

    friend bool operator==(const Object& a, const Object& b);

private:
    std::vector<Member> members_;
    // A hash index once the object is large; or, once push_back was used, a marker that
    // keys may repeat (no index then).
    std::unique_ptr<KeyIndex> index_;
    bool repeats() const noexcept;
    void build_index();
};

class Value {
public:
    enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };
    using Array = std::vector<Value>;

    Value() noexcept = default;
    Value(std::nullptr_t) noexcept {}
    Value(bool b) noexcept : data_(b) {}
    template <std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, char>)
    Value(I n) noexcept {
        if constexpr (std::is_signed_v<I>) {
            if (n < 0)
                data_ = static_cast<std::int64_t>(n);
            else
                data_ = static_cast<std::uint64_t>(n);
        } else {
            data_ = static_cast<std::uint64_t>(n);
        }
    }
    Value(double d) noexcept : data_(d) {}
    Value(std::string s) noexcept : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(Array a) noexcept : data_(std::move(a)) {}
    Value(Object o) noexcept : data_(std::move(o)) {}

    Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
    bool is_null() const noexcept { return kind() == Kind::Null; }
    bool is_bool() const noexcept { return kind() == Kind::Bool; }
    bool is_number() const noexcept {
        return kind() == Kind::U64 || kind() == Kind::I64 || kind() == Kind::F64;
    }
    bool is_string() const noexcept { return kind() == Kind::String; }
    bool is_array() const noexcept { return kind() == Kind::Array; }
    bool is_object() const noexcept { return kind() == Kind::Object; }

    // Accessors; calling the wrong one is a programming error (std::bad_variant_access).
    bool as_bool() const { return std::get<bool>(data_); }
    std::uint64_t as_u64() const { return std::get<std::uint64_t>(data_); }
    std::int64_t as_i64() const { return std::get<std::int64_t>(data_); }
    double as_f64() const { return std::get<double>(data_); }
    const std::string& as_string() const { return std::get<std::string>(data_); }
    std::string& as_string() { return std::get<std::string>(data_); }
    const Array& as_array() const { return std::get<Array>(data_); }
    Array& as_array() { return std::get<Array>(data_); }
    const Object& as_object() const { return std::get<Object>(data_); }
    Object& as_object() { return std::get<Object>(data_); }

    friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

private:
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
};

struct Member {
    std::string key;
    Value value;

    friend bool operator==(const Member&, const Member&) = default;
};

// The same value with every object's repeated keys merged (first place, last value).
Value without_repeats(const Value& value);

}  // namespace ozra::json
