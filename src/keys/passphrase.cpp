/*
 * Picks the passphrase for a sealed key file. A non-empty explicit one is taken as given;
 * otherwise the environment variable is used, and it is refused when unset, empty or not valid
 * UTF-8.
 */
#include "keys/passphrase.hpp"

#include "platform/env.hpp"
#include "platform/utf8.hpp"

namespace ozra::keys {

std::expected<crypto::SecretBytes, IdentityError> resolve_key_passphrase(
    std::optional<std::string_view> explicit_passphrase) {
    // An empty explicit passphrase falls through to the environment rather than being used.
    if (explicit_passphrase && !explicit_passphrase->empty()) return crypto::SecretBytes(*explicit_passphrase);
    const auto from_env = platform::env_view(kPassphraseVariable);
    if (!from_env || from_env->empty() || !platform::is_valid_utf8(*from_env)) {
        return std::unexpected(IdentityError{IdentityError::PassphraseRequired{}});
    }
    return crypto::SecretBytes(*from_env);
}

}  // namespace ozra::keys
