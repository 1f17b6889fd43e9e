#include "protocol/redaction.hpp"

#include <utility>

#include "crypto/blake3_digest.hpp"
#include "json/writer.hpp"
#include "platform/hex.hpp"

namespace ozra::protocol {
namespace {

// The value a path names, or nullptr when the path is absent.
json::Value* resolve(json::Object& fields, std::string_view path) {
    json::Object* at = &fields;
    for (;;) {
        const std::size_t dot = path.find('.');
        if (dot == std::string_view::npos) return at->find(path);
        json::Value* next = at->find(path.substr(0, dot));
        if (next == nullptr || !next->is_object()) return nullptr;
        at = &next->as_object();
        path.remove_prefix(dot + 1);
    }
}

// Calls visit(name, value) for each name in redaction order: the paths, then the top-level
// keys. Each is resolved when its turn comes, on the fields as changed so far; the value is
// nullptr when the name is absent. Stops early when visit returns false.
template <class Visit>
bool for_each_target(json::Object& fields, std::span<const std::string> paths,
                     std::span<const std::string> top_level_keys, Visit&& visit) {
    for (const std::string& path : paths)
        if (!visit(path, resolve(fields, path))) return false;
    for (const std::string& key : top_level_keys)
        if (!visit(key, fields.find(key))) return false;
    return true;
}

std::size_t count_present(json::Object& fields, std::span<const std::string> paths,
                          std::span<const std::string> top_level_keys) {
    std::size_t n = 0;
    for_each_target(fields, paths, top_level_keys, [&](const std::string&, const json::Value* target) {
        n += target != nullptr ? 1 : 0;
        return true;
    });
    return n;
}

// The values a commit replaced, so that a call that fails half-way can put them back.
// Replacing a member's value never adds or removes a member, so no object's member storage
// moves; and a value moved into the log keeps its object behind the same pointer, so the
// targets of earlier replacements inside it stay valid. Restoring in reverse order puts
// every value back where it was.
class UndoLog {
public:
    void reserve(std::size_t n) { entries_.reserve(n); }
    void replace(json::Value& target, json::Value replacement) {
        entries_.emplace_back(&target, std::exchange(target, std::move(replacement)));
    }
    void restore() noexcept {
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) *it->first = std::move(it->second);
        entries_.clear();
    }

private:
    std::vector<std::pair<json::Value*, json::Value>> entries_;
};

std::optional<RedactionSalt> salt_from_hex(std::string_view hex) {
    RedactionSalt salt{};
    if (!platform::decode_hex(hex, salt)) return std::nullopt;
    return salt;
}

}  // namespace

std::string RedactError::display() const {
    return "insufficient redaction salts: " + std::to_string(present) + " present field(s) to commit, " +
           std::to_string(supplied) + " salt(s) supplied";
}

std::optional<records::RedactionRecord> redact_fields_destructive(json::Object& fields,
                                                                  std::span<const std::string> paths,
                                                                  std::span<const std::string> top_level_keys) {
    records::RedactionRecord record{records::RedactionMode::Destructive, {}, std::nullopt};
    for_each_target(fields, paths, top_level_keys, [&](const std::string& name, json::Value* target) {
        if (target == nullptr) return true;
        *target = json::Value(kRedactedPlaceholder);
        record.markers.push_back({name, std::string(kDropAlgorithm), std::string()});
        return true;
    });
    if (record.markers.empty()) return std::nullopt;
    return record;
}

std::expected<CommitRedaction, RedactError> redact_fields_commit(json::Object& fields,
                                                                 std::span<const std::string> paths,
                                                                 std::span<const RedactionSalt> salts,
                                                                 std::span<const std::string> top_level_keys) {
    const std::size_t present = count_present(fields, paths, top_level_keys);
    if (present > salts.size()) return std::unexpected(RedactError{present, salts.size()});

    CommitRedaction out;
    records::RedactionRecord record{records::RedactionMode::CommitAndReveal, {}, std::nullopt};
    UndoLog undo;
    undo.reserve(present);
    record.markers.reserve(present);
    out.reveals.reserve(present);
    std::size_t used = 0;
    const bool enough = for_each_target(fields, paths, top_level_keys, [&](const std::string& name,
                                                                           json::Value* target) {
        if (target == nullptr) return true;
        // Only a path made present by an earlier commit of this call runs out (a, then
        // a._sd): the count above could not see it.
        if (used == salts.size()) return false;
        const RedactionSalt& salt = salts[used++];
        std::string value_json;
        json::write_value(value_json, *target);
        std::string commitment = salted_commitment(salt, name, value_json);

        json::Object committed;
        committed.insert(std::string(kCommitmentMember), json::Value(commitment));
        undo.replace(*target, json::Value(std::move(committed)));

        record.markers.push_back({name, std::string(kSaltedBlake3Algorithm), std::move(commitment)});
        out.reveals.push_back({name, crypto::to_hex(salt), std::move(value_json)});
        return true;
    });
    if (!enough) {
        // Nothing half-redacted is handed back.
        undo.restore();
        return std::unexpected(RedactError{used + 1, salts.size()});
    }
    if (!record.markers.empty()) {
        record.merkle_root = redaction_merkle_root(record.markers);
        out.record = std::move(record);
    }
    return out;
}

std::string salted_commitment(std::span<const std::uint8_t, 32> salt, std::string_view field_path,
                              std::string_view value_json) {
    crypto::Blake3 hasher;
    hasher.update(salt).update(field_path).update(value_json);
    return crypto::to_hex(hasher.finalize());
}

std::string redaction_merkle_root(std::span<const records::RedactionMarker> markers) {
    crypto::Blake3 hasher;
    for (const records::RedactionMarker& marker : markers) hasher.update(marker.commitment).update("\n");
    return crypto::to_hex(hasher.finalize());
}

bool check_reveal(const RevealJson& reveal, const records::RedactionMarker& marker) {
    if (reveal.field_path != marker.field_path) return false;
    if (marker.algorithm != kSaltedBlake3Algorithm) return false;
    const std::optional<RedactionSalt> salt = salt_from_hex(reveal.salt_hex);
    if (!salt) return false;
    return salted_commitment(*salt, reveal.field_path, reveal.value_json) == marker.commitment;
}

}  // namespace ozra::protocol
