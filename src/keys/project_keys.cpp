/*
 * Resolves where a project's operator, identity and decision keys live and loads them. Each
 * failure becomes a ProjectKeyError whose message names the key and path, and which keeps the
 * IdentityError as its cause when a key file failed. Every path is rebuilt from the root at each
 * call, and a file counts as present when stat_path reports it. A present decision.key must
 * therefore load, and never falls back. For the decision key the layers are: a real decision.key,
 * then decision.pub (for public-key callers only), then the placeholder, and the placeholder only
 * when the opt-in variable is set.
 */
#include "keys/project_keys.hpp"

#include <array>
#include <cstdint>
#include <span>

#include "crypto/secret.hpp"
#include "keys/key_file.hpp"
#include "keys/public_key_text.hpp"
#include "platform/bytes.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/hex.hpp"
#include "platform/path.hpp"

namespace ozra::keys {
namespace {

// Builds the placeholder signer from the seed variable's hex, or from the built-in default only
// when the variable is unset. A set value, even an empty one, is decoded as given, and when
// decode_hex rejects it the call fails rather than using the default.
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

// An existing decision.key must load: the placeholder never stands in for a broken one.
std::expected<Ed25519Signer, ProjectKeyError> load_existing_decision_key(const std::string& path) {
    // No explicit passphrase is passed, unlike load_operator_key. The IdentityError is moved into
    // the result as its cause so callers can inspect it.
    auto signer = load_key_file(path, std::nullopt);
    if (!signer) {
        return std::unexpected(ProjectKeyError{"load decision key: decision identity error: " + signer.error().display(),
                                               std::move(signer.error())});
    }
    return std::move(*signer);
}

std::expected<std::string, ProjectKeyError> read_decision_public_key(const std::string& path) {
    // Only kPublicKeyFileLimit bytes are buffered. The file's reported size is compared separately
    // below, so a larger file is refused rather than parsed from a cut-off prefix.
    std::array<std::uint8_t, kPublicKeyFileLimit> buffer{};
    auto file = platform::read_file_prefix(path, buffer);
    if (!file) {
        return std::unexpected(ProjectKeyError{
            "load decision key: I/O on " + platform::display_path(path) + ": " + file.error().display(), std::nullopt});
    }
    if (file->size > kPublicKeyFileLimit) {
        return std::unexpected(ProjectKeyError{"load decision key: " + platform::display_path(path) + " is " +
                                                   std::to_string(file->size) + " bytes, more than the " +
                                                   std::to_string(kPublicKeyFileLimit) +
                                                   " bytes a public key file may hold",
                                               std::nullopt});
    }
    // Only the bytes actually read are parsed. read_public_key_text trims surrounding white space
    // and requires exactly 32 decoded bytes.
    auto key = read_public_key_text(platform::as_text(std::span<const std::uint8_t>(buffer).first(file->read)));
    if (!key) {
        return std::unexpected(
            ProjectKeyError{"load decision key: " + platform::display_path(path) + ": " + key.error(), std::nullopt});
    }
    return std::move(*key);
}

}  // namespace

std::string local_data_path(std::string_view root) { return platform::join_path(root, "ozra-local-data"); }

std::string decision_key_path(std::string_view root) { return platform::join_path(local_data_path(root), "decision.key"); }

std::string decision_public_key_path(std::string_view root) {
    return platform::join_path(local_data_path(root), "decision.pub");
}

// Example: with root /p, /p/ozra-local-data/identity.key is returned whenever stat succeeds on it,
// even for a directory. Otherwise /p/key.seed is returned without checking that it exists, and the
// loader reports its absence.
std::string identity_key_path(std::string_view root) {
    std::string identity = platform::join_path(local_data_path(root), "identity.key");
    if (platform::stat_path(identity)) return identity;
    return platform::join_path(root, "key.seed");
}

// Shares the path choice with load_identity_key, but forwards the caller's passphrase and uses the
// operator wording in its error.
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

// The placeholder is reached only when decision.key is absent. The switch counts whenever
// env_present reports the variable, whatever its value.
std::expected<Ed25519Signer, ProjectKeyError> load_decision_key(std::string_view root) {
    const std::string path = decision_key_path(root);
    if (platform::stat_path(path)) return load_existing_decision_key(path);
    if (platform::env_present(kAllowPlaceholderDecisionKeyVariable)) return placeholder_decision_key();
    return std::unexpected(ProjectKeyError{
        "no decision key at " + platform::display_path(path) +
            "; the approver/ledger key is cloud-custodied and the SDK refuses to sign a decision with a public "
            "placeholder. Provide a real decision.key, or set OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY=1 to opt in to "
            "the insecure local placeholder for development/tests only.",
        std::nullopt});
}

// The order is: load decision.key if present, and stop on any failure. Then, if decision.pub is
// present, read it and require it to match. Then fall back to decision.key's own key, then the
// placeholder, then refuse.
std::expected<std::string, ProjectKeyError> load_decision_public_key(std::string_view root) {
    const std::string key_path = decision_key_path(root);
    const std::string public_path = decision_public_key_path(root);
    std::optional<std::string> from_seed;
    if (platform::stat_path(key_path)) {
        auto signer = load_existing_decision_key(key_path);
        if (!signer) return std::unexpected(std::move(signer.error()));
        from_seed = signer->public_key_b64();
    }
    // When decision.pub exists without decision.key, its key is returned with nothing to compare
    // it against. This is the case of a host that checks decisions but never signs one.
    if (platform::stat_path(public_path)) {
        auto key = read_decision_public_key(public_path);
        if (!key) return std::unexpected(std::move(key.error()));
        // Two keys would make whichever this host reads decide what fires.
        if (from_seed && *key != *from_seed) {
            return std::unexpected(ProjectKeyError{
                "load decision key: " + platform::display_path(public_path) + " holds the public key `" + *key +
                    "`, but " + platform::display_path(key_path) + " is the key `" + *from_seed +
                    "`: the two must be one key; write decision.key's public key to decision.pub again",
                std::nullopt});
        }
        return std::move(*key);
    }
    if (from_seed) return std::move(*from_seed);
    // The placeholder's public key comes from the same placeholder_decision_key that
    // load_decision_key signs with, so development signatures and checks agree.
    if (platform::env_present(kAllowPlaceholderDecisionKeyVariable)) {
        auto placeholder = placeholder_decision_key();
        if (!placeholder) return std::unexpected(std::move(placeholder.error()));
        return placeholder->public_key_b64();
    }
    return std::unexpected(ProjectKeyError{
        "no decision key at " + platform::display_path(key_path) + " and no decision public key at " +
            platform::display_path(public_path) +
            "; checking an approval needs the decision key's public key. Put its base64 text on one line in "
            "decision.pub (the seed itself can stay with the approvers), or set "
            "OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY=1 to accept the insecure local placeholder for development/tests "
            "only.",
        std::nullopt});
}

}  // namespace ozra::keys
