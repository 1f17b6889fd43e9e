#pragma once
// The seeds of the sealed key files this process has opened, so that the slow key
// derivation runs once per file and passphrase rather than at every call. An entry is
// found only by the file it came from (device and inode), the file's exact bytes as just
// read, and a keyed digest of the passphrase (the passphrase itself is never kept): a
// changed, replaced or other file, or another passphrase, finds nothing and takes the
// full road, so a refusal is never answered from memory. The caller still opens and reads
// the file at every call. Seeds are held in wiped storage for the life of the process.
#include <optional>
#include <span>

#include "crypto/secret.hpp"
#include "platform/files.hpp"

namespace ozra::keys {

// The seed opened earlier from these exact container bytes of this file with this
// passphrase; none otherwise. What was kept for the file from other bytes is dropped: the
// file no longer holds them.
std::optional<crypto::SecretArray<32>> cached_sealed_seed(const platform::FileIdentity& file,
                                                          std::span<const std::uint8_t> container,
                                                          std::span<const std::uint8_t> passphrase);

// Keeps the seed a successful open of `container` (read from `file`) with `passphrase`
// gave, in place of whatever was kept for that file.
void remember_sealed_seed(const platform::FileIdentity& file, std::span<const std::uint8_t> container,
                          std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t, 32> seed);

}  // namespace ozra::keys
