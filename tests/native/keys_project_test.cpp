// Where a project's keys are looked for and the messages of their loaders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "keys/ed25519_signer.hpp"
#include "keys/keystore_container.hpp"
#include "keys/project_keys.hpp"
#include "keys_test_support.hpp"

namespace {

using ozra_test::ScopedEnv;
using ozra_test::ScratchDir;

// The exact text both loaders give when a sealed identity key is found and no passphrase is
// available. The operator loader puts "operator identity error: " before it, and the identity
// loader does not.
const char* const kPassphraseRequired =
    "a passphrase is required for the encrypted identity key but none was provided (set OZRA_KEY_PASSPHRASE or pass "
    "one explicitly)";

// Thirty-two bytes all of one value, the length the loaders accept as a raw seed. For example,
// seed_bytes(3) is 32 bytes of 3.
std::vector<std::uint8_t> seed_bytes(std::uint8_t value) { return ozra_test::filled(32, value); }

// Computes the expected public key through the same signer the loaders use, so tests compare keys
// without fixed strings. The span is fixed at 32, so the vector passed in must hold 32 bytes.
std::string public_key_of(const std::vector<std::uint8_t>& seed) {
    return ozra::keys::identity_key_from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32)).public_key_b64();
}

std::vector<std::uint8_t> sealed(const std::vector<std::uint8_t>& seed, const std::string& passphrase) {
    const auto out = ozra::keys::seal_keystore_container(
        std::span<const std::uint8_t, 32>(seed.data(), 32),
        {reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size()});
    // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(out.has_value());
    return {out->begin(), out->end()};
}

// Each test gets its own scratch root and starts with the three variables unset. ScopedEnv puts
// back what they held before, so the caller's environment cannot change the expected messages.
class ProjectKeys : public ::testing::Test {
protected:
    ScratchDir root;
    ScopedEnv no_passphrase{"OZRA_KEY_PASSPHRASE", std::nullopt};
    ScopedEnv no_switch{"OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY", std::nullopt};
    ScopedEnv no_seed_setting{"OZRA_INSECURE_LOCAL_DECISION_SEED", std::nullopt};

    // identity.key sits under ozra-local-data, while key.seed, the fallback, sits at the root
    // itself.
    std::string identity() const { return root / "ozra-local-data/identity.key"; }
    std::string key_seed() const { return root / "key.seed"; }
    std::string decision() const { return root / "ozra-local-data/decision.key"; }
};

// With neither file present, identity_key_path names key.seed, so the not-found text cites
// key.seed and not identity.key. Both loaders wrap the same I/O text, and the operator loader adds
// its own layer.
TEST_F(ProjectKeys, NeitherFileGivesTheKeySeedNotFoundText) {
    EXPECT_EQ(ozra::keys::identity_key_path(root.path()), key_seed());
    const auto op = ozra::keys::load_operator_key(root.path(), std::nullopt);
    ASSERT_FALSE(op.has_value());
    EXPECT_EQ(op.error().message, "load operator key from " + key_seed() + ": operator identity error: I/O on " +
                                      key_seed() + ": No such file or directory (os error 2)");
    const auto id = ozra::keys::load_identity_key(root.path());
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().message,
              "load identity key from " + key_seed() + ": I/O on " + key_seed() + ": No such file or directory (os error 2)");
}

TEST_F(ProjectKeys, KeySeedIsTheFallbackForBothLoaders) {
    ozra_test::write_file(key_seed(), seed_bytes(3));
    const auto op = ozra::keys::load_operator_key(root.path(), std::nullopt);
    const auto id = ozra::keys::load_identity_key(root.path());
    ASSERT_TRUE(op.has_value());
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(op->public_key_b64(), public_key_of(seed_bytes(3)));
    EXPECT_EQ(id->public_key_b64(), public_key_of(seed_bytes(3)));
}

// Presence alone picks identity.key. A 10-byte file fails with a length error instead of falling
// back to the valid key.seed. Once it is rewritten with 32 bytes of 4, the operator key comes from
// that seed and not from the seed of 3.
TEST_F(ProjectKeys, PresentIdentityKeyWinsEvenWhenItFailsToLoad) {
    ozra_test::write_file(key_seed(), seed_bytes(3));
    ozra_test::write_file(identity(), ozra_test::filled(10, 1));
    EXPECT_EQ(ozra::keys::identity_key_path(root.path()), identity());
    const auto id = ozra::keys::load_identity_key(root.path());
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().message, "load identity key from " + identity() + ": identity key file `" + identity() +
                                      "` has wrong length: expected 32, got 10");

    ozra_test::write_file(identity(), seed_bytes(4));
    const auto op = ozra::keys::load_operator_key(root.path(), std::nullopt);
    ASSERT_TRUE(op.has_value());
    EXPECT_EQ(op->public_key_b64(), public_key_of(seed_bytes(4)));
}

// A directory at the identity.key path still counts as present, so it is chosen and the read
// fails.
TEST_F(ProjectKeys, IdentityKeyThatIsADirectoryIsChosenAndFails) {
    std::filesystem::create_directories(identity());
    const auto op = ozra::keys::load_operator_key(root.path(), std::nullopt);
    ASSERT_FALSE(op.has_value());
    EXPECT_EQ(op.error().message, "load operator key from " + identity() + ": operator identity error: I/O on " +
                                      identity() + ": " + identity() + " is a directory, not a regular file");
}

// Only load_operator_key takes a passphrase argument, and the call without one fails.
// load_identity_key takes none, so it fails while the variable is unset, even after the operator
// call succeeded with "s3cret".
TEST_F(ProjectKeys, SealedIdentityKeyTakesTheExplicitPassphraseOnlyForTheOperatorKey) {
    ozra_test::write_file(identity(), sealed(seed_bytes(5), "s3cret"));
    const auto missing = ozra::keys::load_operator_key(root.path(), std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message,
              "load operator key from " + identity() + ": operator identity error: " + kPassphraseRequired);

    const auto op = ozra::keys::load_operator_key(root.path(), "s3cret");
    ASSERT_TRUE(op.has_value());
    EXPECT_EQ(op->public_key_b64(), public_key_of(seed_bytes(5)));
    const auto id = ozra::keys::load_identity_key(root.path());
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().message, "load identity key from " + identity() + ": " + kPassphraseRequired);

    {
        // The inner block unsets the variable again when it ends, so the wrong value cannot affect
        // the load that follows.
        ScopedEnv wrong("OZRA_KEY_PASSPHRASE", "nope");
        const auto bad = ozra::keys::load_identity_key(root.path());
        ASSERT_FALSE(bad.has_value());
        EXPECT_EQ(bad.error().message, "load identity key from " + identity() +
                                           ": keystore: decryption failed: wrong passphrase or corrupted keystore");
    }
    ScopedEnv right("OZRA_KEY_PASSPHRASE", "s3cret");
    const auto from_env = ozra::keys::load_identity_key(root.path());
    ASSERT_TRUE(from_env.has_value());
    EXPECT_EQ(from_env->public_key_b64(), public_key_of(seed_bytes(5)));
}

// Refusing must not create ozra-local-data, which the exists check confirms.
TEST_F(ProjectKeys, MissingDecisionKeyWithoutTheSwitchIsRefused) {
    const auto key = ozra::keys::load_decision_key(root.path());
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().message,
              "no decision key at " + decision() +
                  "; the approver/ledger key is cloud-custodied and the SDK refuses to sign a decision with a public "
                  "placeholder. Provide a real decision.key, or set OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY=1 to opt in "
                  "to the insecure local placeholder for development/tests only.");
    EXPECT_FALSE(std::filesystem::exists(root / "ozra-local-data"));
}

// The presence of the variable, not its value, opts in: "1", "", "0" and "no" all give the
// placeholder. The first key seen is kept, and every later value must give the same key.
TEST_F(ProjectKeys, SwitchWithAnyValueSelectsTheSamePlaceholderAndWritesNothing) {
    std::string first;
    for (const char* value : {"1", "", "0", "no"}) {
        ScopedEnv on("OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY", value);
        const auto key = ozra::keys::load_decision_key(root.path());
        ASSERT_TRUE(key.has_value()) << value;
        if (first.empty()) first = key->public_key_b64();
        EXPECT_EQ(key->public_key_b64(), first);
    }
    // The built-in placeholder: the seed "ozra-insecure-local-decision-key".
    const std::string text = "ozra-insecure-local-decision-key";
    EXPECT_EQ(first, public_key_of(std::vector<std::uint8_t>(text.begin(), text.end())));
    // Using the placeholder writes no decision.key and no directory.
    EXPECT_FALSE(std::filesystem::exists(root / "ozra-local-data"));
}

// With the switch on, OZRA_INSECURE_LOCAL_DECISION_SEED replaces the built-in placeholder seed. It
// must be exactly 64 hexadecimal digits.
TEST_F(ProjectKeys, PlaceholderSeedSetting) {
    ScopedEnv on("OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY", "1");
    {
        ScopedEnv seed("OZRA_INSECURE_LOCAL_DECISION_SEED", std::string(64, '0'));
        const auto key = ozra::keys::load_decision_key(root.path());
        ASSERT_TRUE(key.has_value());
        // A fixed expected key for that seed, so a change in how the hex seed is read shows up
        // here.
        EXPECT_EQ(key->public_key_b64(), "O2onvM62pC1io6jQKm8Nc2UyFXcd4kOmOsBIoYtZ2ik=");
    }
    // 63 digits, 65 digits, a non-hex letter and the empty string all fail with one message. The
    // empty case shows that a set but empty variable is read as a bad seed and not as absent.
    for (const std::string& bad : {std::string(63, '0'), std::string(65, '0'), std::string(64, 'g'), std::string()}) {
        ScopedEnv seed("OZRA_INSECURE_LOCAL_DECISION_SEED", bad);
        const auto key = ozra::keys::load_decision_key(root.path());
        ASSERT_FALSE(key.has_value()) << bad;
        EXPECT_EQ(key.error().message,
                  "load decision key: OZRA_INSECURE_LOCAL_DECISION_SEED must hold 64 hexadecimal digits");
    }
}

// Even with the switch on, a real decision.key is used first. A 33-byte one fails with a length
// error, and the placeholder never stands in for it.
TEST_F(ProjectKeys, ExistingDecisionKeyIsUsedAndACorruptOneIsNeverReplacedByThePlaceholder) {
    ScopedEnv on("OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY", "1");
    ozra_test::write_file(decision(), seed_bytes(9));
    const auto key = ozra::keys::load_decision_key(root.path());
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->public_key_b64(), public_key_of(seed_bytes(9)));

    ozra_test::write_file(decision(), ozra_test::filled(33, 9));
    const auto corrupt = ozra::keys::load_decision_key(root.path());
    ASSERT_FALSE(corrupt.has_value());
    EXPECT_EQ(corrupt.error().message, "load decision key: decision identity error: identity key file `" + decision() +
                                           "` has wrong length: expected 32, got 33");
    // The failed load leaves the corrupt file byte for byte as written.
    EXPECT_EQ(ozra_test::read_file(decision()), ozra_test::filled(33, 9));  // left as it was
}

// A trailing slash on the root is not doubled, an empty root gives a bare relative name, and the
// root need not exist for the path to be formed.
TEST_F(ProjectKeys, PathsJoinWithOneSeparator) {
    EXPECT_EQ(ozra::keys::decision_key_path("/p/"), "/p/ozra-local-data/decision.key");
    EXPECT_EQ(ozra::keys::identity_key_path("/nonexistent-root"), "/nonexistent-root/key.seed");
    EXPECT_EQ(ozra::keys::identity_key_path(""), "key.seed");
}

}  // namespace
