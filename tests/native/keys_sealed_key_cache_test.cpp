// What the process keeps of the sealed key files it opened: an entry answers only the same
// file, the same bytes and the same passphrase. The roads through the key loaders (wrong
// passphrase, rewritten file, symbolic link, fork) are tested from Python in
// tests/test_process.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "keys/keystore_container.hpp"
#include "keys/sealed_key_cache.hpp"

namespace {

using ozra::keys::cached_sealed_seed;
using ozra::keys::remember_sealed_seed;
using ozra::platform::FileIdentity;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

ozra::keys::SealedKey container(std::uint8_t fill) {
    ozra::keys::SealedKey out{};
    out.fill(fill);
    return out;
}

std::array<std::uint8_t, 32> seed(std::uint8_t fill) {
    std::array<std::uint8_t, 32> out{};
    out.fill(fill);
    return out;
}

bool gives(const std::optional<ozra::crypto::SecretArray<32>>& kept, std::uint8_t fill) {
    return kept && std::all_of(kept->data(), kept->data() + 32, [&](std::uint8_t b) { return b == fill; });
}

// Identities no real file has, one per test, since the cache lives as long as the process.
constexpr std::uint64_t kDevice = 0xFFFF'FFFF'0000'0000ull;

TEST(SealedKeyCache, AnswersOnlyTheSameFileBytesAndPassphrase) {
    const FileIdentity file{kDevice, 1};
    const auto bytes = container(0x11);
    remember_sealed_seed(file, bytes, bytes_of("pw"), seed(0xA1));
    EXPECT_TRUE(gives(cached_sealed_seed(file, bytes, bytes_of("pw")), 0xA1));
    EXPECT_TRUE(gives(cached_sealed_seed(file, bytes, bytes_of("pw")), 0xA1));  // a hit keeps the entry

    EXPECT_FALSE(cached_sealed_seed(file, bytes, bytes_of("pW")));
    EXPECT_FALSE(cached_sealed_seed(file, bytes, bytes_of("pw ")));
    EXPECT_FALSE(cached_sealed_seed(file, bytes, bytes_of("")));
    EXPECT_FALSE(cached_sealed_seed(FileIdentity{kDevice, 2}, bytes, bytes_of("pw")));  // a copy elsewhere
    EXPECT_FALSE(cached_sealed_seed(FileIdentity{kDevice + 1, 1}, bytes, bytes_of("pw")));
    // A wrong passphrase or another file did not drop the entry.
    EXPECT_TRUE(gives(cached_sealed_seed(file, bytes, bytes_of("pw")), 0xA1));
    auto longer = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    longer.push_back(0);
    EXPECT_FALSE(cached_sealed_seed(file, longer, bytes_of("pw")));
}

TEST(SealedKeyCache, OtherBytesInTheFileDropWhatWasKeptForIt) {
    const FileIdentity file{kDevice, 10};
    remember_sealed_seed(file, container(0x22), bytes_of("pw"), seed(0xB2));
    auto changed = container(0x22);
    changed[92] ^= 1;
    EXPECT_FALSE(cached_sealed_seed(file, changed, bytes_of("pw")));
    // Back to the old bytes: the entry is gone, the key is derived again.
    EXPECT_FALSE(cached_sealed_seed(file, container(0x22), bytes_of("pw")));
}

TEST(SealedKeyCache, ANewOpenOfTheFileReplacesItsEntry) {
    const FileIdentity file{kDevice, 20};
    remember_sealed_seed(file, container(0x33), bytes_of("one"), seed(0xC3));
    remember_sealed_seed(file, container(0x44), bytes_of("two"), seed(0xC4));
    EXPECT_TRUE(gives(cached_sealed_seed(file, container(0x44), bytes_of("two")), 0xC4));
    EXPECT_FALSE(cached_sealed_seed(file, container(0x44), bytes_of("one")));
    EXPECT_FALSE(cached_sealed_seed(file, container(0x33), bytes_of("one")));
}

TEST(SealedKeyCache, OnlyContainersThatCanOpenAreKept) {
    const FileIdentity file{kDevice, 30};
    const std::vector<std::uint8_t> short_one(61, 0x55);
    remember_sealed_seed(file, short_one, bytes_of("pw"), seed(0xD5));
    EXPECT_FALSE(cached_sealed_seed(file, short_one, bytes_of("pw")));
}

TEST(SealedKeyCache, ManyFilesPushOutTheOldestAndTheRestStayAnswered) {
    for (std::uint64_t n = 0; n < 20; ++n) {
        remember_sealed_seed(FileIdentity{kDevice, 100 + n}, container(static_cast<std::uint8_t>(n)), bytes_of("pw"),
                             seed(static_cast<std::uint8_t>(n)));
    }
    EXPECT_FALSE(cached_sealed_seed(FileIdentity{kDevice, 100}, container(0), bytes_of("pw")));
    EXPECT_TRUE(gives(cached_sealed_seed(FileIdentity{kDevice, 119}, container(19), bytes_of("pw")), 19));
}

}  // namespace
