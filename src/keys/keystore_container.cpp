/*
 * Writes and opens the passphrase-sealed key container: a fixed header of magic, kind byte,
 * big-endian Argon2id costs, salt and nonce, followed by the AES-256-GCM sealing of the 32-byte
 * seed with the whole header as associated data. Opening checks magic, kind, length and cost
 * bounds before any key derivation, then derives the key from the passphrase and header salt and
 * opens the body. Sealing writes the fixed write-side costs with a fresh random salt and nonce.
 */
#include "keys/keystore_container.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "crypto/aes256_gcm.hpp"
#include "crypto/argon2id.hpp"
#include "platform/big_endian.hpp"
#include "platform/random.hpp"

namespace ozra::keys {
namespace {

// Header layout: kind at byte 4 after the magic, the three 32-bit costs at 5, 9 and 13, a 16-byte
// salt at 17 to 32 and a 12-byte nonce at 33 to 44.
constexpr std::size_t kKindOffset = 4;
constexpr std::size_t kMemoryOffset = 5;
constexpr std::size_t kPassesOffset = 9;
constexpr std::size_t kLanesOffset = 13;
constexpr std::size_t kSaltOffset = 17;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kNonceOffset = 33;
constexpr std::size_t kNonceBytes = 12;

using platform::read_be32;

std::unexpected<KeystoreError> refuse(KeystoreError::Variant error) {
    return std::unexpected(KeystoreError{std::move(error)});
}

// Why a cost Argon2 allows is still more work than a container may ask for; none when it
// is within every bound. Costs Argon2 refuses keep Argon2's own texts, checked first.
std::optional<std::string> work_refusal(const crypto::Argon2Cost& cost) {
    if (auto refusal = crypto::argon2id_cost_refusal(cost)) return refusal;
    const auto over = [](const std::string& what, std::uint64_t maximum, const char* unit) {
        return what + " exceeds the maximum of " + std::to_string(maximum) + unit + " (rejected before key derivation)";
    };
    // Passes and lanes are bounded one by one before the combined bound on memory times passes.
    if (cost.passes > kMaxArgonPasses) {
        return over("time cost of " + std::to_string(cost.passes) + " passes", kMaxArgonPasses, " passes");
    }
    if (cost.lanes > kMaxArgonLanes) {
        return over("parallelism of " + std::to_string(cost.lanes) + " lanes", kMaxArgonLanes, " lanes");
    }
    // Memory times passes bounds the total work even when each is in range: 65536 KiB at 3 passes
    // counts as 196608 KiB.
    const std::uint64_t work = std::uint64_t{cost.memory_kib} * cost.passes;  // no overflow in 64 bits
    if (work > kMaxArgonWorkKib) {
        return over("memory cost times time cost (" + std::to_string(cost.memory_kib) + " KiB x " +
                        std::to_string(cost.passes) + " passes = " + std::to_string(work) + " KiB)",
                    kMaxArgonWorkKib, " KiB");
    }
    return std::nullopt;
}

}  // namespace

bool has_keystore_magic(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kKeystoreMagic.size() && std::equal(kKeystoreMagic.begin(), kKeystoreMagic.end(), bytes.begin());
}

std::expected<crypto::SecretArray<32>, KeystoreError> decrypt_keystore_container(
    std::span<const std::uint8_t> container, std::span<const std::uint8_t> passphrase) {
    if (!has_keystore_magic(container)) return refuse(KeystoreError::WrongKind{});
    if (container.size() <= kKindOffset) {
        return refuse(KeystoreError::Truncated{"missing kind byte"});
    }
    const std::uint8_t kind = container[kKindOffset];
    // A KMS container cannot be opened with a passphrase, so it is the wrong kind here;
    // load_key_file catches this kind earlier and gives its own Kms text.
    if (kind == kKindKms) return refuse(KeystoreError::WrongKind{});
    if (kind != kKindPassphrase) return refuse(KeystoreError::UnknownKind{kind});
    if (container.size() < kKeystoreMinimumBytes) {
        return refuse(KeystoreError::Truncated{"encrypted body shorter than header"});
    }
    const crypto::Argon2Cost cost{read_be32(container, kMemoryOffset), read_be32(container, kPassesOffset),
                                  read_be32(container, kLanesOffset)};
    // Memory over its bound gets its own error carrying both numbers; the other bounds come back
    // as KeyDerivation text.
    if (cost.memory_kib > kMaxArgonMemoryKib) {
        return refuse(KeystoreError::ArgonMemoryTooHigh{cost.memory_kib, kMaxArgonMemoryKib});
    }
    if (auto refusal = work_refusal(cost)) return refuse(KeystoreError::KeyDerivation{std::move(*refusal)});
    crypto::SecretArray<32> key;
    if (auto derived = crypto::argon2id_derive(passphrase, container.subspan(kSaltOffset, kSaltBytes), cost, key.span());
        !derived) {
        return refuse(KeystoreError::KeyDerivation{derived.error()});
    }
    // The header is authenticated as associated data, so a changed kind, cost, salt or nonce fails
    // the tag just as a wrong passphrase does.
    const auto header = container.first(kKeystoreHeaderBytes);
    auto opened = crypto::aes256gcm_open(key.span(), container.subspan(kNonceOffset).first<kNonceBytes>(), header,
                                         container.subspan(kKeystoreHeaderBytes));
    if (!opened) {
        // A tag mismatch means a wrong passphrase or altered bytes; other failures keep the
        // library's text.
        if (opened.error().authentication) return refuse(KeystoreError::DecryptionFailed{});
        return refuse(KeystoreError::Crypto{opened.error().text});
    }
    // A body that authenticates yet does not hold exactly 32 bytes is refused like a failed tag.
    if (opened->size() != 32) return refuse(KeystoreError::DecryptionFailed{});
    crypto::SecretArray<32> seed;
    std::copy(opened->data(), opened->data() + 32, seed.data());
    return seed;
}

std::expected<SealedKey, KeystoreError> seal_keystore_container(std::span<const std::uint8_t, 32> seed,
                                                                std::span<const std::uint8_t> passphrase) {
    // An empty passphrase is refused before anything random is drawn or derived.
    if (passphrase.empty()) return refuse(KeystoreError::EmptyPassphrase{});
    SealedKey out{};
    std::copy(kKeystoreMagic.begin(), kKeystoreMagic.end(), out.begin());
    out[kKindOffset] = kKindPassphrase;
    platform::write_be<std::uint32_t>(out, kMemoryOffset, kWriteMemoryKib);
    platform::write_be<std::uint32_t>(out, kPassesOffset, kWritePasses);
    platform::write_be<std::uint32_t>(out, kLanesOffset, kWriteLanes);
    // Each seal draws a new salt, so each container gets its own derived key, and two seals of one
    // seed differ.
    platform::random_bytes(std::span(out).subspan(kSaltOffset, kSaltBytes));
    platform::random_bytes(std::span(out).subspan(kNonceOffset, kNonceBytes));

    crypto::SecretArray<32> key;
    if (auto derived = crypto::argon2id_derive(passphrase, std::span(out).subspan(kSaltOffset, kSaltBytes),
                                               {kWriteMemoryKib, kWritePasses, kWriteLanes}, key.span());
        !derived) {
        return refuse(KeystoreError::KeyDerivation{derived.error()});
    }
    // The header is complete before sealing, since those exact bytes are the associated data that
    // opening checks.
    const std::span<const std::uint8_t> view(out);
    auto sealed = crypto::aes256gcm_seal(key.span(), view.subspan(kNonceOffset).first<kNonceBytes>(),
                                         view.first(kKeystoreHeaderBytes), seed);
    if (!sealed) return refuse(KeystoreError::Crypto{sealed.error()});
    // The sealed body goes right after the header, where decrypt_keystore_container reads it.
    std::copy(sealed->begin(), sealed->end(), out.begin() + kKeystoreHeaderBytes);
    return out;
}

}  // namespace ozra::keys
