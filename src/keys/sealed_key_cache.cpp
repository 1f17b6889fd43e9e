#include "keys/sealed_key_cache.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "crypto/blake3_digest.hpp"
#include "keys/keystore_container.hpp"
#include "platform/random.hpp"

namespace ozra::keys {
namespace {

// A few files at most are opened in one process (the operator and decision keys of a
// project or two); past that the oldest entry makes room.
constexpr std::size_t kEntries = 8;

struct Entry {
    bool used = false;
    platform::FileIdentity file;
    SealedKey container{};  // every container that opens is exactly this long
    crypto::Digest passphrase_digest{};
    crypto::SecretArray<32> seed;
};

struct Cache {
    std::mutex mutex;
    // The key of the passphrase digests: random, made once per process on the first entry
    // kept, so that a digest says nothing about the passphrase outside this process.
    std::optional<crypto::SecretArray<32>> digest_key;
    std::array<Entry, kEntries> entries;
    std::size_t next = 0;  // the slot a new file takes when every slot is used
};

Cache& cache() {
    static auto* kept = new Cache();  // never destroyed: outlives every call
    return *kept;
}

crypto::Digest passphrase_digest(const crypto::SecretArray<32>& key, std::span<const std::uint8_t> passphrase) {
    return crypto::Blake3(key.span()).update(passphrase).finalize();
}

bool same_bytes(const Entry& entry, std::span<const std::uint8_t> container) {
    return container.size() == entry.container.size() &&
           std::equal(container.begin(), container.end(), entry.container.begin());
}

void clear(Entry& entry) {
    entry.used = false;
    entry.seed = crypto::SecretArray<32>();  // the moved-from temporary and the old seed are wiped
    entry.passphrase_digest = {};
}

}  // namespace

std::optional<crypto::SecretArray<32>> cached_sealed_seed(const platform::FileIdentity& file,
                                                          std::span<const std::uint8_t> container,
                                                          std::span<const std::uint8_t> passphrase) {
    Cache& kept = cache();
    std::lock_guard guard(kept.mutex);
    for (Entry& entry : kept.entries) {
        if (!entry.used || entry.file != file) continue;
        if (!same_bytes(entry, container)) {
            clear(entry);
            return std::nullopt;
        }
        const crypto::Digest digest = passphrase_digest(*kept.digest_key, passphrase);
        if (sodium_memcmp(digest.data(), entry.passphrase_digest.data(), digest.size()) != 0) return std::nullopt;
        crypto::SecretArray<32> seed;
        std::copy(entry.seed.data(), entry.seed.data() + entry.seed.size(), seed.data());
        return seed;
    }
    return std::nullopt;
}

void remember_sealed_seed(const platform::FileIdentity& file, std::span<const std::uint8_t> container,
                          std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t, 32> seed) {
    if (container.size() != kKeystoreWrittenBytes) return;
    Cache& kept = cache();
    std::lock_guard guard(kept.mutex);
    if (!kept.digest_key) {
        crypto::SecretArray<32> key;
        // Without a key nothing is kept: every open then takes the full road.
        if (!platform::try_random_bytes(key.span())) return;
        kept.digest_key.emplace(std::move(key));
    }
    auto slot = std::find_if(kept.entries.begin(), kept.entries.end(),
                             [&](const Entry& entry) { return entry.used && entry.file == file; });
    if (slot == kept.entries.end()) {
        slot = std::find_if(kept.entries.begin(), kept.entries.end(), [](const Entry& entry) { return !entry.used; });
    }
    if (slot == kept.entries.end()) {
        slot = kept.entries.begin() + static_cast<std::ptrdiff_t>(kept.next);
        kept.next = (kept.next + 1) % kEntries;
    }
    slot->used = true;
    slot->file = file;
    std::copy(container.begin(), container.end(), slot->container.begin());
    slot->passphrase_digest = passphrase_digest(*kept.digest_key, passphrase);
    std::copy(seed.begin(), seed.end(), slot->seed.data());
}

}  // namespace ozra::keys
