#pragma once
// Which passphrase opens a sealed key file: the one the caller gives, else the
// environment's OZRA_KEY_PASSPHRASE.
#include <expected>
#include <optional>
#include <string_view>

#include "crypto/secret.hpp"
#include "keys/identity_error.hpp"

namespace ozra::keys {

inline constexpr const char* kPassphraseVariable = "OZRA_KEY_PASSPHRASE";

// An explicit passphrase that is present and not empty is used exactly as given. Otherwise
// the environment variable is used exactly (no trimming), unless it is unset, empty or not
// valid UTF-8: PassphraseRequired. The variable is read anew at every call.
std::expected<crypto::SecretBytes, IdentityError> resolve_key_passphrase(
    std::optional<std::string_view> explicit_passphrase);

}  // namespace ozra::keys
