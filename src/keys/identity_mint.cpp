/*
 * Mints a project's operator identity once: an existing identity.key is loaded, and only a missing
 * file leads to a new key sealed under the resolved passphrase. The sealed bytes are published
 * through a temporary name, a lost race falls back to loading the other process's key, and created
 * directories are then synced.
 */
#include "keys/identity_mint.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "keys/ed25519_signer.hpp"
#include "keys/fingerprint.hpp"
#include "keys/key_file.hpp"
#include "keys/keystore_container.hpp"
#include "keys/passphrase.hpp"
#include "keys/project_keys.hpp"
#include "platform/files.hpp"
#include "platform/path.hpp"
#include "platform/standard_error.hpp"

namespace ozra::keys {
namespace {

// Keeps temporary names distinct within the process for its whole life.
std::atomic<std::uint64_t> g_temp_counter{0};

std::unexpected<MintError> refuse(const std::string& path, IdentityError::Variant error) {
    return std::unexpected(MintError{path, IdentityError{std::move(error)}});
}

// Used after losing the publish race: the winner's key is read with the passphrase from the
// environment, and any failure is reported against identity.key.
std::expected<std::string, MintError> load_existing(const std::string& path) {
    auto signer = load_key_file(path, std::nullopt);
    if (!signer) return std::unexpected(MintError{path, std::move(signer.error())});
    return signer->public_key_b64();
}

}  // namespace

std::string MintError::display() const {
    return "mint operator identity at " + platform::display_path(path) + ": " + error.display();
}

std::expected<std::string, MintError> init_identity(std::string_view root) {
    const std::string dir = local_data_path(root);
    const std::string path = platform::join_path(dir, "identity.key");

    auto existing = load_key_file(path, std::nullopt);
    if (existing) return existing->public_key_b64();
    // Any failure but absence, such as a wrong passphrase or a damaged file, stops here, so an
    // existing file is never replaced by a new key.
    if (!existing.error().is_not_found()) return std::unexpected(MintError{path, std::move(existing.error())});

    const Ed25519Signer signer = generate_identity_key();
    // A minted key is never written unsealed: no passphrase, nothing created.
    auto passphrase = resolve_key_passphrase(std::nullopt);
    if (!passphrase) return std::unexpected(MintError{path, std::move(passphrase.error())});
    // Sealing comes before any directory is made, so a failed passphrase or seal leaves nothing on
    // disk.
    auto sealed = seal_keystore_container(signer.seed(), passphrase->span());
    if (!sealed) return refuse(path, IdentityError::Keystore{std::move(sealed.error())});

    auto created = platform::create_directories(dir);
    if (!created) return refuse(path, IdentityError::Io{dir, created.error()});

    // Temporary names carry the process id and a per-process counter, so racing processes and
    // repeated calls do not share a name.
    const std::string temp_prefix = platform::join_path(dir, ".identity.key.tmp.") + std::to_string(::getpid()) + ".";
    auto published = platform::publish_new_file(path, *sealed, 0600, [&] {
        return temp_prefix + std::to_string(g_temp_counter.fetch_add(1));
    });
    if (!published) {
        // Only an already-exists error on identity.key itself means another process won; the same
        // error on a temporary name is an ordinary I/O failure.
        if (published.error().path == path && published.error().error.already_exists()) {
            // Another process published first: its key is the project's key.
            return load_existing(path);
        }
        return refuse(path, IdentityError::Io{published.error().path, published.error().error});
    }
    // Directories this call created must survive a crash as well as the file in them.
    for (const std::string& made : *created) {
        const std::string parent = platform::parent_path(made);
        // A created directory's entry lives in its parent, so the parent is synced; an empty
        // parent means the current directory, and EINVAL, which a directory sync gives where
        // syncing is not supported, is passed over.
        if (auto synced = platform::sync_directory(parent.empty() ? std::string(".") : parent);
            !synced && synced.error().code != EINVAL) {
            return refuse(path, IdentityError::Io{parent, synced.error()});
        }
    }

    platform::write_standard_error("ozra: created a new encrypted signing identity at " + platform::display_path(path) +
                                   " (fingerprint " + signer_fingerprint_of(signer.public_key()) + ")\n");
    return signer.public_key_b64();
}

}  // namespace ozra::keys
