#pragma once
// Where a project keeps its keys, and the loaders the pipeline uses:
//   <root>/ozra-local-data/identity.key   the operator key, also the identity key
//   <root>/key.seed                        fallback when identity.key cannot be found
//   <root>/ozra-local-data/decision.key   the decision key
//   <root>/ozra-local-data/decision.pub   the decision key's public key alone, for a host
//                                         that checks decisions but never signs one
// Each call resolves the paths and reads the files and the environment anew; no loader
// ever writes, repairs or creates a key file.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "keys/ed25519_signer.hpp"
#include "keys/identity_error.hpp"

namespace ozra::keys {

// When set (to anything, even empty), a missing decision.key is replaced by a placeholder
// key whose seed is public: for development and tests only.
inline constexpr const char* kAllowPlaceholderDecisionKeyVariable = "OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY";
// The placeholder's seed as 64 hex digits; unset, the built-in default below. Being
// public, it is no secret, but keeping it a setting lets a deployment change it.
inline constexpr const char* kPlaceholderDecisionSeedVariable = "OZRA_INSECURE_LOCAL_DECISION_SEED";
inline constexpr std::string_view kDefaultPlaceholderDecisionSeedHex =
    "6f7a72612d696e7365637572652d6c6f63616c2d6465636973696f6e2d6b6579";  // "ozra-insecure-local-decision-key"

std::string local_data_path(std::string_view root);  // <root>/ozra-local-data
std::string decision_key_path(std::string_view root);
std::string decision_public_key_path(std::string_view root);

// The most bytes decision.pub may hold: one line of text, its key and some white space.
inline constexpr std::uint64_t kPublicKeyFileLimit = 4096;

// identity.key when the system can report its metadata (a directory, an unreadable file or
// a symbolic link, never followed, counts as present and is refused by the loader),
// otherwise key.seed whether or not it exists.
std::string identity_key_path(std::string_view root);

// A failed load: `message` is the text of the OzraError the caller raises.
struct ProjectKeyError {
    std::string message;
    std::optional<IdentityError> cause;  // the key file's error, when there was one
};

// "load operator key from <path>: operator identity error: <identity error>"
std::expected<Ed25519Signer, ProjectKeyError> load_operator_key(std::string_view root,
                                                                std::optional<std::string_view> passphrase);

// "load identity key from <path>: <identity error>"; the passphrase comes from the
// environment alone.
std::expected<Ed25519Signer, ProjectKeyError> load_identity_key(std::string_view root);

// decision.key when it exists ("load decision key: decision identity error: <identity
// error>" when it does not load), else the placeholder if the switch is set, else the
// "no decision key at <path>; ..." refusal.
std::expected<Ed25519Signer, ProjectKeyError> load_decision_key(std::string_view root);

// The decision key's base64 public key, for a call that checks a decision and signs none:
// decision.key's when it exists (loaded as load_decision_key loads it), and then a
// decision.pub beside it must name the same key; else decision.pub's (one base64 line, a
// regular file, never through a final symbolic link); else the placeholder's if the switch
// is set; else a refusal that names both files. Each file counts as there when the system
// can report its metadata, as decision.key does for load_decision_key.
std::expected<std::string, ProjectKeyError> load_decision_public_key(std::string_view root);

}  // namespace ozra::keys
