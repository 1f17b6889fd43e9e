/*
 * Checks the Ed25519 signer against the RFC 8032 vectors and against libsodium, and checks the
 * platform random source that keys are drawn from. A signer is built from a 32-byte seed or
 * generated from random bytes. It gives its public key raw and as base64, and its signatures raw
 * (64 bytes) or as a text record naming the algorithm and the key. Further tests pin that two
 * signers from one seed agree, and that moving or destroying a signer leaves no seed or nonce
 * prefix in the object's memory. The last tests pin that a failing random source ends key
 * generation with a Panic, and that long random requests are split into chunks.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "crypto/base64.hpp"
#include "keys/ed25519_signer.hpp"
#include "platform/panic.hpp"
#include "platform/random.hpp"

namespace {

// Two hex digits make one byte, so "af82" gives two bytes and the empty message of the first
// vector gives an empty vector.
std::vector<std::uint8_t> unhex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Each member is a hex string: the 32-byte seed, the 32-byte public key, the message, and the
// 64-byte signature.
struct Rfc8032Case {
    const char* secret;
    const char* public_key;
    const char* message;
    const char* signature;
};

// RFC 8032 section 7.1, tests 1, 2, 3 and SHA(abc).
const Rfc8032Case kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

class Rfc8032Vectors : public ::testing::TestWithParam<Rfc8032Case> {};

// Each vector checks both outputs of the seed: the public key in raw and base64 form, then the
// signature from sign_raw and the base64 signature in the text record from sign.
TEST_P(Rfc8032Vectors, SignerReproducesPublicKeyAndSignature) {
    const Rfc8032Case& c = GetParam();
    const auto seed = unhex(c.secret);
    // The fixed-extent span reads exactly 32 bytes, which is what a 64-digit seed unhexes to.
    const auto signer = ozra::keys::identity_key_from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
    const auto public_key = unhex(c.public_key);
    EXPECT_TRUE(std::equal(public_key.begin(), public_key.end(), signer.public_key().begin()));
    EXPECT_EQ(signer.public_key_b64(), ozra::crypto::base64_encode(public_key));

    const auto message = unhex(c.message);
    const auto expected = unhex(c.signature);
    const auto raw = signer.sign_raw(message);
    // std::equal walks the 64 expected bytes against the start of the raw signature.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), raw.begin()));
    const auto text = signer.sign(message);
    EXPECT_EQ(text.algorithm, "Ed25519");
    EXPECT_EQ(text.public_key, signer.public_key_b64());
    EXPECT_EQ(text.signature, ozra::crypto::base64_encode(expected));
}

INSTANTIATE_TEST_SUITE_P(Section71, Rfc8032Vectors, ::testing::ValuesIn(kRfc8032));

TEST(Ed25519Signer, ZeroSeedPublicKey) {
    const std::array<std::uint8_t, 32> seed{};
    const auto signer = ozra::keys::identity_key_from_seed(seed);
    EXPECT_EQ(signer.public_key_b64(), "O2onvM62pC1io6jQKm8Nc2UyFXcd4kOmOsBIoYtZ2ik=");
}

// Ed25519 signing is deterministic, so two signers from one seed give the same bytes, and
// libsodium's verify returns 0 for them. Base64 of 64 bytes is 88 characters ending in "=="
// because 64 = 3 × 21 + 1 leaves one byte over. A 32-byte key gives 44 characters with one "="
// because 32 = 3 × 10 + 2.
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
    EXPECT_EQ(a.public_key_b64().size(), 44u);
    EXPECT_EQ(a.public_key_b64().back(), '=');
}

// After the move the source's seed reads as all zero bytes, while the destination holds the
// original seed.
TEST(Ed25519Signer, MovedFromSignerHoldsNoSeed) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(7);
    auto a = ozra::keys::identity_key_from_seed(seed);
    auto b = std::move(a);
    for (auto byte : a.seed()) EXPECT_EQ(byte, 0);
    EXPECT_TRUE(std::equal(seed.begin(), seed.end(), b.seed().begin()));
}

TEST(Ed25519Signer, DroppedSignerLeavesNoSeedInItsMemory) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(0xa5);
    // The nonce prefix, the second half of SHA-512(seed), is as secret as the seed.
    std::array<std::uint8_t, 64> expanded{};
    crypto_hash_sha512(expanded.data(), seed.data(), seed.size());
    // The signer is placed in a local buffer so its bytes can still be searched after the
    // destructor runs; holds looks for a byte sequence anywhere in that buffer.
    alignas(ozra::keys::Ed25519Signer) unsigned char storage[sizeof(ozra::keys::Ed25519Signer)];
    auto* signer = new (storage) ozra::keys::Ed25519Signer(ozra::keys::identity_key_from_seed(seed));
    const auto holds = [&](auto first, auto last) {
        return std::search(std::begin(storage), std::end(storage), first, last) != std::end(storage);
    };
    ASSERT_TRUE(holds(seed.begin(), seed.end()));
    // Bytes 32 to 63 of SHA-512(seed) must be present before destruction, so the later check would
    // see them if they were left behind.
    ASSERT_TRUE(holds(expanded.begin() + 32, expanded.end()));
    // Destroyed by hand, so the buffer stays readable afterwards.
    signer->~Ed25519Signer();
    EXPECT_FALSE(holds(seed.begin(), seed.end()));
    EXPECT_FALSE(holds(expanded.begin() + 32, expanded.end()));
}

// The signer computes the signature from its parts; libsodium's own signing routine must
// give the same bytes for every key and length, across SHA-512's block boundaries.
TEST(Ed25519Signer, SignaturesEqualLibsodiumsForRandomKeysAndLengths) {
    // Every length from 0 to 300, followed by larger ones. The message buffer is sized to the
    // largest, 1000003 bytes, and each round fills only its first n bytes with fresh random data
    // under a fresh random seed.
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (std::size_t n : {1023, 1024, 4311, 65536, 1000003}) lengths.push_back(n);
    std::vector<std::uint8_t> message(lengths.back());
    for (std::size_t n : lengths) {
        std::array<std::uint8_t, 32> seed{};
        randombytes_buf(seed.data(), seed.size());
        randombytes_buf(message.data(), n);
        const auto signer = ozra::keys::identity_key_from_seed(seed);
        std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
        std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
        // libsodium expands the same seed into its own secret key, and its detached signature is
        // the expected value.
        crypto_sign_seed_keypair(public_key.data(), secret.data(), seed.data());
        std::array<std::uint8_t, crypto_sign_BYTES> expected{};
        crypto_sign_detached(expected.data(), nullptr, message.data(), n, secret.data());
        const auto actual = signer.sign_raw(std::span<const std::uint8_t>(message.data(), n));
        // Stops at the first mismatch and names its length.
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), actual.begin())) << "length " << n;
    }
}

TEST(Ed25519Signer, GeneratedKeysDifferAndAFailingSourceIsAnInternalFailure) {
    const auto a = ozra::keys::generate_identity_key();
    const auto b = ozra::keys::generate_identity_key();
    EXPECT_NE(a.public_key_b64(), b.public_key_b64());

    // Every call to the source now fails with EIO, and key generation must throw ozra::Panic whose
    // text carries the system's message for that error. nullptr is set as the source again before
    // the test ends.
    ozra::platform::set_random_source([](void*, std::size_t) { return EIO; });
    try {
        (void)ozra::keys::generate_identity_key();
        ADD_FAILURE() << "a failing random source must not give a key";
    } catch (const ozra::Panic& e) {
        EXPECT_STREQ(e.what(), "Error: Input/output error (os error 5)");
    }
    ozra::platform::set_random_source(nullptr);
}

TEST(RandomBytes, LongRequestsAreSplitIntoChunksOfAtMost256) {
    // Static because the lambda captures nothing. It is cleared first because a static keeps its
    // contents if the test runs again.
    static std::vector<std::size_t> requests;
    requests.clear();
    ozra::platform::set_random_source([](void* buffer, std::size_t length) {
        requests.push_back(length);
        std::fill_n(static_cast<std::uint8_t*>(buffer), length, std::uint8_t{1});
        return 0;
    });
    std::vector<std::uint8_t> out(600);
    ozra::platform::random_bytes(out);
    ozra::platform::set_random_source(nullptr);
    // 600 bytes split as 256 + 256 + 88, and every byte came from the source.
    EXPECT_EQ(requests, (std::vector<std::size_t>{256, 256, 88}));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](auto b) { return b == 1; }));
}

}  // namespace
