#include "keys/key_file.hpp"

#include "crypto/secret.hpp"
#include "keys/keystore_container.hpp"
#include "keys/passphrase.hpp"
#include "keys/sealed_key_cache.hpp"
#include "platform/files.hpp"

namespace ozra::keys {
namespace {

// The most of a key file ever held in memory. A container longer than this cannot open
// (its plaintext could not be 32 bytes), and its first bytes fail in the same way after
// the same checks, so nothing is lost by not reading the rest.
constexpr std::size_t kReadLimit = 4096;
static_assert(kReadLimit > kKeystoreWrittenBytes);

std::unexpected<IdentityError> refuse(IdentityError::Variant error) {
    return std::unexpected(IdentityError{std::move(error)});
}

}  // namespace

std::expected<Ed25519Signer, IdentityError> load_key_file(const std::string& path,
                                                          std::optional<std::string_view> explicit_passphrase,
                                                          platform::FinalLink link) {
    crypto::SecretBytes file(kReadLimit);  // may hold a raw seed: wiped when dropped
    const auto extent = platform::read_file_prefix(path, file.span(), link);
    if (!extent) return refuse(IdentityError::Io{path, extent.error()});
    file.truncate(extent->read);

    if (has_keystore_magic(file.span())) {
        if (file.size() == kKeystoreMagic.size()) {
            return refuse(IdentityError::Keystore{{KeystoreError::Truncated{"missing kind byte"}}});
        }
        const std::uint8_t kind = file.data()[4];
        if (kind == kKindKms) {
            return refuse(
                IdentityError::Keystore{{KeystoreError::Kms{"KMS-wrapped seed: supply a KmsProvider via the keystore API"}}});
        }
        if (kind != kKindPassphrase) return refuse(IdentityError::Keystore{{KeystoreError::UnknownKind{kind}}});
        auto passphrase = resolve_key_passphrase(explicit_passphrase);
        if (!passphrase) return std::unexpected(std::move(passphrase.error()));
        // A container this process opened before, unchanged and with the same passphrase,
        // gives the seed it gave then without deriving the key again.
        if (auto kept = cached_sealed_seed(extent->identity, file.span(), passphrase->span())) {
            return identity_key_from_seed(kept->span());
        }
        auto seed = decrypt_keystore_container(file.span(), passphrase->span());
        if (!seed) return refuse(IdentityError::Keystore{std::move(seed.error())});
        remember_sealed_seed(extent->identity, file.span(), passphrase->span(), seed->span());
        return identity_key_from_seed(seed->span());
    }
    if (extent->size != kRawSeedBytes) return refuse(IdentityError::WrongLength{path, kRawSeedBytes, extent->size});
    return identity_key_from_seed(file.span().first<kRawSeedBytes>());
}

}  // namespace ozra::keys
