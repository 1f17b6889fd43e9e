// Sealed containers from the writer's side, the opener's check order, and the display
// texts of the key errors. Containers written by independent code are opened in
// tests/test_key_files.py.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "keys/identity_error.hpp"
#include "keys/keystore_container.hpp"
#include "platform/panic.hpp"
#include "platform/random.hpp"

namespace {

using ozra::keys::IdentityError;
using ozra::keys::KeystoreError;

// Views the string's bytes without copying, so the string must outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The seed bytes are i*7+1, that is 1, 8, 15 and so on up to 218, so every run seals the same
// input.
std::array<std::uint8_t, 32> sample_seed() {
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return seed;
}

TEST(KeystoreContainer, SealedSeedOpensWithItsPassphraseOnly) {
    const auto seed = sample_seed();
    const auto sealed = ozra::keys::seal_keystore_container(seed, bytes_of("correct horse"));
    ASSERT_TRUE(sealed.has_value());
    // magic, kind 1, m_cost 19456, t_cost 2, p_cost 1
    const std::vector<std::uint8_t> head(sealed->begin(), sealed->begin() + 17);
    // The header is 17 bytes: the 4-byte magic, the kind byte, then three big-endian 4-byte
    // fields. 19456 is 0x4C00, so its field reads 0, 0, 0x4c, 0. The costs 2 and 1 end in 2 and 1.
    EXPECT_EQ(head, (std::vector<std::uint8_t>{'O', 'S', 'K', '1', 1, 0, 0, 0x4c, 0, 0, 0, 0, 2, 0, 0, 0, 1}));

    const auto opened = ozra::keys::decrypt_keystore_container(*sealed, bytes_of("correct horse"));
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(std::equal(seed.begin(), seed.end(), opened->data()));

    // The passphrase differs only by a trailing space. That must count, and it must fail as
    // DecryptionFailed rather than as a format error.
    const auto wrong = ozra::keys::decrypt_keystore_container(*sealed, bytes_of("correct horse "));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_TRUE(wrong.error().is<KeystoreError::DecryptionFailed>());

    // Fresh salt and nonce every time.
    const auto again = ozra::keys::seal_keystore_container(seed, bytes_of("correct horse"));
    ASSERT_TRUE(again.has_value());
    // Seed and passphrase are equal in both seals, so any difference in the 28 bytes after the
    // header can only come from fresh random bytes.
    EXPECT_NE(std::vector<std::uint8_t>(sealed->begin() + 17, sealed->begin() + 45),
              std::vector<std::uint8_t>(again->begin() + 17, again->begin() + 45));
}

TEST(KeystoreContainer, EmptyPassphraseIsRefusedBeforeAnyRandomnessOrDerivation) {
    // Every random read fails with EIO. Getting the empty-passphrase error instead of a Panic
    // shows the passphrase check runs before any randomness is drawn.
    ozra::platform::set_random_source([](void*, std::size_t) { return EIO; });
    const auto sealed = ozra::keys::seal_keystore_container(sample_seed(), {});
    // The default source is restored before the assertions, because a failing ASSERT returns early
    // and would leave the broken source in place for later tests.
    ozra::platform::set_random_source(nullptr);
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error().display(), "passphrase must not be empty");
}

TEST(KeystoreContainer, FailingRandomSourceWhileSealingIsAnInternalFailure) {
    ozra::platform::set_random_source([](void*, std::size_t) { return EIO; });
    // With a non-empty passphrase, sealing reaches the random source, and its failure is thrown as
    // Panic rather than returned as an error value.
    EXPECT_THROW((void)ozra::keys::seal_keystore_container(sample_seed(), bytes_of("pw")), ozra::Panic);
    ozra::platform::set_random_source(nullptr);
}

TEST(KeystoreContainer, OpenerChecksMagicThenKindThenLength) {
    const auto open = [](std::vector<std::uint8_t> bytes) {
        const auto result = ozra::keys::decrypt_keystore_container(bytes, bytes_of("pw"));
        EXPECT_FALSE(result.has_value());
        return result ? std::string() : result.error().display();
    };
    // 93 bytes is long enough that the first cases stop at the magic or kind check before any
    // length check.
    std::vector<std::uint8_t> body(93, 0);
    // All-zero bytes fail the magic check, which reports the same wrong-kind text as a known but
    // different kind byte (2).
    EXPECT_EQ(open(body), "keystore container is the wrong kind for this operation");
    std::copy_n("OSK1", 4, body.begin());
    body[4] = 2;
    EXPECT_EQ(open(body), "keystore container is the wrong kind for this operation");
    // 0x7f is not a known kind, so the message names the byte itself in hex.
    body[4] = 0x7f;
    EXPECT_EQ(open(body), "unknown keystore kind byte: 0x7f");
    body[4] = 1;
    // Magic and kind are now valid, and only then is the 60-byte length found too short for the
    // header.
    body.resize(60);
    EXPECT_EQ(open(body), "keystore container truncated: encrypted body shorter than header");
    // Four bytes keep the magic but lose the kind byte, which has its own truncation message.
    body.resize(4);
    EXPECT_EQ(open(body), "keystore container truncated: missing kind byte");
}

TEST(KeyErrors, DisplayTexts) {
    // Each case pairs an error with its full display text. Keystore errors get the "keystore: "
    // prefix in front of the inner text.
    const std::vector<std::pair<IdentityError, std::string>> cases = {
        {{IdentityError::Io{"/p/k", ozra::platform::OsError::from_errno(ENOENT)}},
         "I/O on /p/k: No such file or directory (os error 2)"},
        {{IdentityError::Io{"/p/\xff", ozra::platform::OsError::from_errno(EACCES)}},
         "I/O on /p/\xEF\xBF\xBD: Permission denied (os error 13)"},
        {{IdentityError::WrongLength{"/p/k", 32, 10}}, "identity key file `/p/k` has wrong length: expected 32, got 10"},
        {{IdentityError::AlreadyExists{"/p/k"}},
         "identity key already exists at `/p/k` \xE2\x80\x94 refusing to overwrite"},
        {{IdentityError::UnsupportedAlgorithm{"RSA"}}, "unsupported signature algorithm `RSA` \xE2\x80\x94 expected Ed25519"},
        {{IdentityError::MalformedEnvelope{"x"}}, "malformed signature envelope: x"},
        {{IdentityError::VerificationFailed{}}, "signature verification failed"},
        {{IdentityError::UnsupportedCanonicalization{"c14n"}}, "unsupported canonicalization tag `c14n`"},
        {{IdentityError::PassphraseRequired{}},
         "a passphrase is required for the encrypted identity key but none was provided (set OZRA_KEY_PASSPHRASE or "
         "pass one explicitly)"},
        {{IdentityError::Keystore{{KeystoreError::UnknownKind{3}}}}, "keystore: unknown keystore kind byte: 0x03"},
        {{IdentityError::Keystore{{KeystoreError::UnknownKind{0xff}}}}, "keystore: unknown keystore kind byte: 0xff"},
        {{IdentityError::Keystore{{KeystoreError::WrongKind{}}}},
         "keystore: keystore container is the wrong kind for this operation"},
        {{IdentityError::Keystore{{KeystoreError::EmptyPassphrase{}}}}, "keystore: passphrase must not be empty"},
        {{IdentityError::Keystore{{KeystoreError::KeyDerivation{"time cost is too small"}}}},
         "keystore: key derivation failed: time cost is too small"},
        {{IdentityError::Keystore{{KeystoreError::ArgonMemoryTooHigh{4294967295u, 1048576}}}},
         "keystore: keystore Argon2 memory cost 4294967295 KiB exceeds the maximum 1048576 KiB (rejected before key "
         "derivation)"},
        {{IdentityError::Keystore{{KeystoreError::Crypto{"bad key"}}}}, "keystore: crypto error: bad key"},
        {{IdentityError::Keystore{{KeystoreError::Kms{"no provider"}}}}, "keystore: kms error: no provider"},
    };
    // Kind bytes are always shown as two lowercase hex digits, so 3 becomes 0x03. A path byte that
    // is not valid UTF-8 is shown as U+FFFD (EF BF BD).
    for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

}  // namespace
