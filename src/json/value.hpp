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
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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
    void insert(Member&& member);
    // insert() for each member in turn, the members moved in.
    void insert_all(std::span<Member> members);
    // Appends the member even when the key is already there (tag buffers keep repeats).
    void push_back(std::string key, Value value);
    void push_back(Member&& member);
    // The value of the first member with this key, or nullptr.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // Removes every member with this key; true when one was there.
    bool erase(std::string_view key);
    void reserve(std::size_t n);

    // Whether a key may be there more than once (push_back was used); otherwise every
    // key names one member.
    bool repeats() const noexcept;

    friend bool operator==(const Object& a, const Object& b);

private:
    std::vector<Member> members_;
    // A hash index once the object is large; or, once push_back was used, a marker that
    // keys may repeat (no index then).
    std::unique_ptr<KeyIndex> index_;
    void build_index();
};

class Value {
public:
    // The kinds from String on own what they point to (release() relies on the order).
    enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };
    using Array = std::vector<Value>;

    Value() noexcept = default;
    Value(std::nullptr_t) noexcept {}
    Value(bool b) noexcept : kind_(Kind::Bool) { data_.b = b; }
    template <std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, char>)
    Value(I n) noexcept {
        if constexpr (std::is_signed_v<I>) {
            if (n < 0) {
                kind_ = Kind::I64;
                data_.i = static_cast<std::int64_t>(n);
                return;
            }
        }
        kind_ = Kind::U64;
        data_.u = static_cast<std::uint64_t>(n);
    }
    Value(double d) noexcept : kind_(Kind::F64) { data_.f = d; }
    Value(std::string s) : kind_(Kind::String) { data_.s = new std::string(std::move(s)); }
    Value(std::string_view s) : kind_(Kind::String) { data_.s = new std::string(s); }
    Value(const char* s) : kind_(Kind::String) { data_.s = new std::string(s); }
    Value(Array a) : kind_(Kind::Array) { data_.a = new Array(std::move(a)); }
    Value(Object o) : kind_(Kind::Object) { data_.o = new Object(std::move(o)); }

    Value(const Value& other);
    Value(Value&& other) noexcept : data_(other.data_), kind_(other.kind_) { other.kind_ = Kind::Null; }
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept {
        // Take the other's payload before letting go of ours: the other may live inside
        // this value (v = std::move(v.as_array()[0])).
        const Data data = other.data_;
        const Kind kind = other.kind_;
        other.kind_ = Kind::Null;
        release();
        data_ = data;
        kind_ = kind;
        return *this;
    }
    ~Value() { release(); }

    Kind kind() const noexcept { return kind_; }
    bool is_null() const noexcept { return kind_ == Kind::Null; }
    bool is_bool() const noexcept { return kind_ == Kind::Bool; }
    bool is_number() const noexcept { return kind_ == Kind::U64 || kind_ == Kind::I64 || kind_ == Kind::F64; }
    bool is_string() const noexcept { return kind_ == Kind::String; }
    bool is_array() const noexcept { return kind_ == Kind::Array; }
    bool is_object() const noexcept { return kind_ == Kind::Object; }

    // Accessors; calling the wrong one is a programming error (std::bad_variant_access).
    bool as_bool() const { return expect(Kind::Bool).b; }
    std::uint64_t as_u64() const { return expect(Kind::U64).u; }
    std::int64_t as_i64() const { return expect(Kind::I64).i; }
    double as_f64() const { return expect(Kind::F64).f; }
    const std::string& as_string() const { return *expect(Kind::String).s; }
    std::string& as_string() { return *expect(Kind::String).s; }
    const Array& as_array() const { return *expect(Kind::Array).a; }
    Array& as_array() { return *expect(Kind::Array).a; }
    const Object& as_object() const { return *expect(Kind::Object).o; }
    Object& as_object() { return *expect(Kind::Object).o; }

    friend bool operator==(const Value& a, const Value& b);

private:
    // Sixteen bytes a value: scalars inline, strings, arrays and objects each behind one
    // owning pointer, so that a large array of small values stays a small multiple of its
    // text.
    union Data {
        bool b;
        std::uint64_t u;
        std::int64_t i;
        double f;
        std::string* s;
        Array* a;
        Object* o;
    };

    const Data& expect(Kind k) const {
        if (kind_ != k) throw std::bad_variant_access();
        return data_;
    }
    // Scalars own nothing: only a string, array or object goes out of line to be freed.
    void release() noexcept {
        if (kind_ >= Kind::String) release_owned();
        kind_ = Kind::Null;
    }
    void release_owned() noexcept;

    Data data_{.u = 0};
    Kind kind_ = Kind::Null;
};

struct Member {
    std::string key;
    Value value;

    friend bool operator==(const Member&, const Member&) = default;
};

// The same value with every object's repeated keys merged (first place, last value).
Value without_repeats(const Value& value);

}  // namespace ozra::json
