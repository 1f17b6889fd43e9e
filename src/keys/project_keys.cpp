#include "keys/project_keys.hpp"

#include "crypto/secret.hpp"
#include "keys/key_file.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/hex.hpp"
#include "platform/path.hpp"

namespace ozra::keys {
namespace {

std::expected<Ed25519Signer, ProjectKeyError> placeholder_decision_key() {
    const auto configured = platform::env_view(kPlaceholderDecisionSeedVariable);
    crypto::SecretArray<32> seed;
    if (!platform::decode_hex(configured.value_or(kDefaultPlaceholderDecisionSeedHex), seed.span())) {
        return std::unexpected(ProjectKeyError{
            "load decision key: " + std::string(kPlaceholderDecisionSeedVariable) + " must hold 64 hexadecimal digits",
            std::nullopt});
    }
    return identity_key_from_seed(seed.span());
}

}  // namespace

std::string local_data_path(std::string_view root) { return platform::join_path(root, "ozra-local-data"); }

std::string decision_key_path(std::string_view root) { return platform::join_path(local_data_path(root), "decision.key"); }

std::string identity_key_path(std::string_view root) {
    std::string identity = platform::join_path(local_data_path(root), "identity.key");
    if (platform::stat_path(identity)) return identity;
    return platform::join_path(root, "key.seed");
}

std::expected<Ed25519Signer, ProjectKeyError> load_operator_key(std::string_view root,
                                                                std::optional<std::string_view> passphrase) {
    const std::string path = identity_key_path(root);
    auto signer = load_key_file(path, passphrase);
    if (!signer) {
        return std::unexpected(ProjectKeyError{"load operator key from " + platform::display_path(path) +
                                                   ": operator identity error: " + signer.error().display(),
                                               std::move(signer.error())});
    }
    return std::move(*signer);
}

std::expected<Ed25519Signer, ProjectKeyError> load_identity_key(std::string_view root) {
    const std::string path = identity_key_path(root);
    auto signer = load_key_file(path, std::nullopt);
    if (!signer) {
        return std::unexpected(ProjectKeyError{
            "load identity key from " + platform::display_path(path) + ": " + signer.error().display(),
            std::move(signer.error())});
    }
    return std::move(*signer);
}

std::expected<Ed25519Signer, ProjectKeyError> load_decision_key(std::string_view root) {
    const std::string path = decision_key_path(root);
    if (platform::stat_path(path)) {
        // An existing decision.key must load: the placeholder never stands in for a
        // broken one.
        auto signer = load_key_file(path, std::nullopt);
        if (!signer) {
            return std::unexpected(ProjectKeyError{
                "load decision key: decision identity error: " + signer.error().display(), std::move(signer.error())});
        }
        return std::move(*signer);
    }
    if (platform::env_present(kAllowPlaceholderDecisionKeyVariable)) return placeholder_decision_key();
    return std::unexpected(ProjectKeyError{
        "no decision key at " + platform::display_path(path) +
            "; the approver/ledger key is cloud-custodied and the SDK refuses to sign a decision with a public "
            "placeholder. Provide a real decision.key, or set OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY=1 to opt in to "
            "the insecure local placeholder for development/tests only.",
        std::nullopt});
}

}  // namespace ozra::keys
