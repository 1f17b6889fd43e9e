#pragma once
// Giving a project its operator identity: the key at <root>/ozra-local-data/identity.key,
// minted once as a passphrase-sealed container and published so that an existing file is
// never replaced and no reader ever sees it half-written. Safe to race across processes:
// exactly one publishes, the others load what it published.
#include <expected>
#include <string>
#include <string_view>

#include "keys/identity_error.hpp"

namespace ozra::keys {

// The failure of init_identity; `path` is the identity.key path.
struct MintError {
    std::string path;
    IdentityError error;
    // "mint operator identity at <path>: <identity error>"
    std::string display() const;
};

// The base64 public key of the project's identity, minting it first when identity.key does
// not exist. A mint writes one note to standard error:
// "ozra: created a new encrypted signing identity at <path> (fingerprint ozra:<hex>)".
std::expected<std::string, MintError> init_identity(std::string_view root);

}  // namespace ozra::keys
