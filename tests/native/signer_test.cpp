#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>

#include "keys/ed25519_signer.hpp"

namespace {

TEST(Ed25519Signer, ZeroSeedPublicKey) {
    const std::array<std::uint8_t, 32> seed{};
    const auto signer = ozra::keys::identity_key_from_seed(seed);
    EXPECT_EQ(signer.public_key_b64(), "O2onvM62pC1io6jQKm8Nc2UyFXcd4kOmOsBIoYtZ2ik=");
}

TEST(Ed25519Signer, SignaturesVerifyAndAreDeterministic) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(0xff);
    const auto a = ozra::keys::identity_key_from_seed(seed);
    const auto b = ozra::keys::identity_key_from_seed(seed);
    const auto sig = a.sign_raw({});
    EXPECT_EQ(sig, b.sign_raw({}));
    EXPECT_EQ(crypto_sign_verify_detached(sig.data(), nullptr, 0, a.public_key().data()), 0);
    const auto text = a.sign({});
    EXPECT_EQ(text.algorithm, "Ed25519");
    EXPECT_EQ(text.signature.size(), 88u);
    EXPECT_EQ(text.signature.substr(86), "==");
}

TEST(Ed25519Signer, MovedFromSignerHoldsNoSeed) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(7);
    auto a = ozra::keys::identity_key_from_seed(seed);
    auto b = std::move(a);
    for (auto byte : a.seed_for_tests()) EXPECT_EQ(byte, 0);
    EXPECT_EQ(b.seed_for_tests(), seed);
}

}  // namespace
