/*
 * Implements the JSON value and its insertion-ordered object. A value holds scalars inline, and
 * deep-copies or frees its string, array or object on copy and destruction. An object keeps its
 * members in a vector. Once it reaches sixteen distinct-key members, it adds an open-addressing
 * index over their positions, hashed with keyed SipHash under a key drawn once per process. Erase
 * rebuilds that index, because it shifts positions. After any push_back the index gives way to a
 * marker that keys may repeat, and lookups fall back to a linear scan returning the first match.
 */
#include "json/value.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <limits>

#include "json/string_scan.hpp"
#include "platform/random.hpp"

namespace ozra::json {

// Eight bytes of union plus the one-byte tag pad to sixteen, so a wider member in Data fails this
// check.
static_assert(sizeof(Value) == 16, "a value is a tag and one word");

namespace {

// An object gets a hash index when insert brings it to this many members; below it, find scans
// linearly.
constexpr std::size_t kIndexThreshold = 16;
// Marks a free slot in the index, and is also what KeyIndex::find returns when no member has the
// key.
constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();

// SipHash-2-4 keyed once per process: an attacker who cannot see the key cannot aim keys
// at one slot.
const std::array<std::uint8_t, crypto_shorthash_KEYBYTES>& hash_key() {
    // A function-local static is initialized once, on first use, even with concurrent callers, so
    // every hash in the process uses the same key and indexes built earlier stay valid.
    static const auto key = [] {
        std::array<std::uint8_t, crypto_shorthash_KEYBYTES> k{};
        platform::random_bytes(k);
        return k;
    }();
    return key;
}

std::uint64_t key_hash(std::string_view key) {
    std::uint64_t h = 0;
    std::array<unsigned char, crypto_shorthash_BYTES> out{};
    // Only the first eight output bytes are used as the hash, read in host byte order.
    crypto_shorthash(out.data(), reinterpret_cast<const unsigned char*>(key.data()), key.size(), hash_key().data());
    std::memcpy(&h, out.data(), sizeof h);
    return h;
}

}  // namespace

// Open addressing over member positions; the table is kept at most half full.
class KeyIndex {
public:
    // Selects the constructor for the repeats marker, which has no slots and is never probed,
    // because find checks repeats first.
    struct RepeatsTag {};
    explicit KeyIndex(RepeatsTag) : repeats(true) {}
    // Slot count is the smallest power of two, at least 32, that is no less than twice the member
    // count, so the masks work and the table starts at most half full: for 40 members, 32 and 64
    // fall short of 80, so 128 is chosen.
    explicit KeyIndex(std::size_t members) {
        std::size_t n = 32;
        while (n < members * 2) n *= 2;
        slots_.assign(n, kEmpty);
    }

    // The position of the member with `key`, or kEmpty.
    std::uint32_t find(const std::vector<Member>& members, std::string_view key) const {
        std::size_t mask = slots_.size() - 1;
        // Linear probing from the hashed slot; the loop ends because add keeps at least half the
        // slots empty, so an empty slot is always met.
        for (std::size_t i = key_hash(key) & mask;; i = (i + 1) & mask) {
            std::uint32_t at = slots_[i];
            if (at == kEmpty) return kEmpty;
            // Full key comparison, since different keys can share a probe path.
            if (members[at].key == key) return at;
        }
    }

    // Records that `members[at]` holds a key not yet indexed. Grows when half full.
    void add(const std::vector<Member>& members, std::uint32_t at) {
        // Grows before an insert would push use past half: with 32 slots and 16 used, 17 times 2
        // is 34, so the table doubles to 64 and every recorded position is placed again under the
        // new mask.
        if ((used_ + 1) * 2 > slots_.size()) {
            std::vector<std::uint32_t> old(slots_.size() * 2, kEmpty);
            old.swap(slots_);
            used_ = 0;
            for (std::uint32_t m : old)
                if (m != kEmpty) place(members[m].key, m);
        }
        place(members[at].key, at);
    }

private:
    // Assumes the key is not yet present: it takes the first empty slot without comparing keys.
    void place(std::string_view key, std::uint32_t at) {
        std::size_t mask = slots_.size() - 1;
        std::size_t i = key_hash(key) & mask;
        while (slots_[i] != kEmpty) i = (i + 1) & mask;
        slots_[i] = at;
        ++used_;
    }

public:
    // Const, so a KeyIndex can be copy-constructed but not assigned.
    const bool repeats = false;  // keys may repeat: this is a marker, not an index

private:
    std::vector<std::uint32_t> slots_;
    std::size_t used_ = 0;
};

// Copies are deep: each owned string, array or object is duplicated, while scalars copy the raw
// union.
Value::Value(const Value& other) : kind_(other.kind_) {
    switch (other.kind_) {
        case Kind::String: data_.s = new std::string(*other.data_.s); break;
        case Kind::Array: data_.a = new Array(*other.data_.a); break;
        case Kind::Object: data_.o = new Object(*other.data_.o); break;
        default: data_ = other.data_;
    }
}

Value& Value::operator=(const Value& other) {
    // The full copy is built before the move-assignment, so if copying throws, this value is left
    // unchanged.
    if (this != &other) *this = Value(other);
    return *this;
}

void Value::release_owned() noexcept {
    switch (kind_) {
        case Kind::String: delete data_.s; break;
        case Kind::Array: delete data_.a; break;
        case Kind::Object: delete data_.o; break;
        default: break;
    }
}

bool operator==(const Value& a, const Value& b) {
    // Values of different kinds never compare equal, so U64 1 and F64 1.0 differ.
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case Value::Kind::Null: return true;
        case Value::Kind::Bool: return a.data_.b == b.data_.b;
        case Value::Kind::U64: return a.data_.u == b.data_.u;
        case Value::Kind::I64: return a.data_.i == b.data_.i;
        // Plain double comparison: NaN is unequal to itself, and 0.0 equals -0.0.
        case Value::Kind::F64: return a.data_.f == b.data_.f;
        case Value::Kind::String: return *a.data_.s == *b.data_.s;
        case Value::Kind::Array: return *a.data_.a == *b.data_.a;
        case Value::Kind::Object: return *a.data_.o == *b.data_.o;
    }
    return false;
}

Object::Object() noexcept = default;
Object::~Object() = default;
Object::Object(Object&& other) noexcept = default;
Object& Object::operator=(Object&& other) noexcept = default;

// The index is copied with the members, so a copy keeps its lookup table or repeats marker;
// positions stay valid because member order is unchanged.
Object::Object(const Object& other) : members_(other.members_) {
    if (other.index_) index_ = std::make_unique<KeyIndex>(*other.index_);
}

// An object with no marker has never used push_back, so each of its keys names one member.
bool Object::repeats() const noexcept { return index_ && index_->repeats; }

Object& Object::operator=(const Object& other) {
    if (this != &other) {
        // Copy first, then move, so the old members survive if copying throws.
        Object copy(other);
        *this = std::move(copy);
    }
    return *this;
}

std::size_t Object::size() const noexcept { return members_.size(); }
bool Object::empty() const noexcept { return members_.empty(); }
const Member* Object::begin() const noexcept { return members_.data(); }
const Member* Object::end() const noexcept { return members_.data() + members_.size(); }
Member* Object::begin() noexcept { return members_.data(); }
Member* Object::end() noexcept { return members_.data() + members_.size(); }
// at() throws std::out_of_range for a bad position instead of reading past the end.
const Member& Object::operator[](std::size_t i) const { return members_.at(i); }
void Object::reserve(std::size_t n) { members_.reserve(n); }

void Object::build_index() {
    // Only objects without the repeats marker reach here, so each key added is distinct, as place
    // requires.
    index_ = std::make_unique<KeyIndex>(members_.size());
    for (std::size_t i = 0; i < members_.size(); ++i) index_->add(members_, static_cast<std::uint32_t>(i));
}

void Object::insert(std::string key, Value value) { insert(Member{std::move(key), std::move(value)}); }

void Object::insert(Member&& member) {
    // A known key keeps its place and takes the new value; in a repeats object this replaces the
    // first match.
    if (Value* existing = find(member.key)) {
        *existing = std::move(member.value);
        return;
    }
    members_.push_back(std::move(member));
    if (repeats()) return;
    // An existing index learns the new position; otherwise the sixteenth member triggers a full
    // build.
    if (index_)
        index_->add(members_, static_cast<std::uint32_t>(members_.size() - 1));
    else if (members_.size() >= kIndexThreshold)
        build_index();
}

void Object::insert_all(std::span<Member> members) {
    // Reserves only when empty; for a non-empty object, how many keys are new is not known
    // beforehand.
    if (members_.empty()) members_.reserve(members.size());
    for (Member& m : members) insert(std::move(m));
}

void Object::push_back(std::string key, Value value) { push_back(Member{std::move(key), std::move(value)}); }

void Object::push_back(Member&& member) {
    members_.push_back(std::move(member));
    // Any hash index is dropped for the marker, since positions holding repeated keys cannot be
    // indexed by key; later pushes keep the existing marker.
    if (!repeats()) index_ = std::make_unique<KeyIndex>(KeyIndex::RepeatsTag{});
}

const Value* Object::find(std::string_view key) const {
    // The hash path serves only objects with distinct keys; others scan and return the first
    // member with the key.
    if (index_ && !index_->repeats) {
        std::uint32_t at = index_->find(members_, key);
        return at == kEmpty ? nullptr : &members_[at].value;
    }
    for (const Member& m : members_)
        if (same_text(m.key, key)) return &m.value;
    return nullptr;
}

Value* Object::find(std::string_view key) {
    // Reuses the const lookup; dropping const is valid because this object itself is non-const.
    return const_cast<Value*>(static_cast<const Object&>(*this).find(key));
}

bool Object::erase(std::string_view key) {
    std::size_t before = members_.size();
    // Removes every member with the key, so in a repeats object every copy goes.
    std::erase_if(members_, [&](const Member& m) { return m.key == key; });
    if (members_.size() == before) return false;
    if (repeats()) return true;
    // Positions after the removed members have shifted, so the index is rebuilt from scratch, or
    // left out below sixteen: erasing one key from sixteen leaves fifteen and a linear scan.
    index_.reset();
    if (members_.size() >= kIndexThreshold) build_index();
    return true;
}

// Compares members in order, so the same members in another order are unequal; the index plays no
// part.
bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

Value without_repeats(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Array: {
            Value::Array out;
            out.reserve(value.as_array().size());
            for (const Value& v : value.as_array()) out.push_back(without_repeats(v));
            return Value(std::move(out));
        }
        case Value::Kind::Object: {
            Object out;
            // insert merges repeats: for {"a":1,"b":2,"a":3}, the second "a" replaces the first's
            // value in place, giving {"a":3,"b":2}.
            for (const Member& m : value.as_object()) out.insert(m.key, without_repeats(m.value));
            return Value(std::move(out));
        }
        default:
            // Scalars and strings come back as copies.
            return value;
    }
}

}  // namespace ozra::json
