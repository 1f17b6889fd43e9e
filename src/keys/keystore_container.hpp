#pragma once
// The sealed key container: a 45-byte header (magic "OSK1", kind, Argon2id costs as
// big-endian u32, salt, nonce) followed by the AES-256-GCM ciphertext of the seed and the
// tag. The whole header is the associated data, so every byte of it is authenticated.
//
//   0  magic "OSK1"   4  kind (1 = passphrase, 2 = key service)
//   5  m_cost (KiB)   9  t_cost   13  p_cost   17  salt (16)   33  nonce (12)
//  45  ciphertext     77  tag (16)                                 93  end
#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "crypto/secret.hpp"
#include "keys/ed25519_signer.hpp"
#include "keys/identity_error.hpp"

namespace ozra::keys {

inline constexpr std::array<std::uint8_t, 4> kKeystoreMagic = {'O', 'S', 'K', '1'};
inline constexpr std::uint8_t kKindPassphrase = 1;
inline constexpr std::uint8_t kKindKms = 2;
inline constexpr std::size_t kKeystoreHeaderBytes = 45;
inline constexpr std::size_t kKeystoreMinimumBytes = 61;  // header and tag
inline constexpr std::size_t kKeystoreWrittenBytes = 93;
// The largest Argon2 memory cost a container may ask for, checked before any memory is
// taken: a hostile file cannot make the reader allocate more than 1 GiB.
inline constexpr std::uint32_t kMaxArgonMemoryKib = 1048576;
// The most work a container may ask for, checked before any derivation, so that a planted
// file cannot hold the caller (and the interpreter lock) inside Argon2 for hours: passes,
// lanes, and memory times passes, each far above what the writer uses and low enough that
// the slowest container allowed opens in about a second.
inline constexpr std::uint32_t kMaxArgonPasses = 1024;
inline constexpr std::uint32_t kMaxArgonLanes = 16;
inline constexpr std::uint64_t kMaxArgonWorkKib = 524288;  // memory in KiB times passes

// The costs the writer uses.
inline constexpr std::uint32_t kWriteMemoryKib = 19456;
inline constexpr std::uint32_t kWritePasses = 2;
inline constexpr std::uint32_t kWriteLanes = 1;

using SealedKey = std::array<std::uint8_t, kKeystoreWrittenBytes>;

// Whether the bytes begin with the container magic.
bool has_keystore_magic(std::span<const std::uint8_t> bytes);

// Opens a kind-1 container with the passphrase. Checks in this order: magic (WrongKind),
// kind (2: WrongKind; not 1: UnknownKind), length of at least 61 (Truncated), memory cost
// cap (ArgonMemoryTooHigh), costs Argon2 refuses, then the bounds on passes, lanes and
// memory times passes (KeyDerivation), derivation (KeyDerivation), tag and a 32-byte
// plaintext (DecryptionFailed).
std::expected<crypto::SecretArray<32>, KeystoreError> decrypt_keystore_container(
    std::span<const std::uint8_t> container, std::span<const std::uint8_t> passphrase);

// Seals the seed under the passphrase with the written costs and fresh salt and nonce
// from the operating system's random source. An empty passphrase is refused.
std::expected<SealedKey, KeystoreError> seal_keystore_container(std::span<const std::uint8_t, 32> seed,
                                                                std::span<const std::uint8_t> passphrase);

}  // namespace ozra::keys
