#pragma once
// Reading a key file: a raw 32-byte seed, or a sealed container (see
// keystore_container.hpp) told apart by its magic.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "keys/ed25519_signer.hpp"
#include "keys/identity_error.hpp"
#include "platform/files.hpp"

namespace ozra::keys {

inline constexpr std::size_t kRawSeedBytes = 32;

// Loads the signer from the file at `path`, which must be a regular file; a final symbolic
// link is followed only when `link` says so (a path the caller named), never for a key a
// project keeps. A container of kind 1 takes its passphrase from `explicit_passphrase` or
// the environment (resolve_key_passphrase); a raw seed never reads the environment.
// Nothing on disk changes.
std::expected<Ed25519Signer, IdentityError> load_key_file(const std::string& path,
                                                          std::optional<std::string_view> explicit_passphrase,
                                                          platform::FinalLink link = platform::FinalLink::Refuse);

}  // namespace ozra::keys
