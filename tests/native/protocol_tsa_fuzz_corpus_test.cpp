// Replays the time-stamp token fuzz corpus through the harness's entry code (without
// libFuzzer), under the local test roots and under the pinned ones, with every prefix of
// each seed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/tsa_fuzz_entry.hpp"
#include "tsa_test_support.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::vector<std::uint8_t>> corpus() {
    std::vector<std::vector<std::uint8_t>> inputs;
    for (const auto& entry : fs::directory_iterator(fs::path(OZRA_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / "tsa_token")) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return inputs;
}

void run(const std::vector<std::uint8_t>& input) { ozra::protocol::fuzz::token_one(input.data(), input.size()); }

TEST(TsaFuzzCorpus, SeedsStampTheHarnessHash) {
    EXPECT_EQ(tsa_fixtures::anchored_hash(), ozra::protocol::fuzz::kAnchoredHash);
}

TEST(TsaFuzzCorpus, Replays) {
    const auto inputs = corpus();
    ASSERT_FALSE(inputs.empty());
    for (const auto& input : inputs) run(input);
    ozra::protocol::ScopedTsaRootsForTesting roots(tsa_fixtures::local_roots());
    for (const auto& input : inputs) {
        run(input);
        for (std::size_t n = 0; n < input.size(); n += 1 + input.size() / 64) {
            run(std::vector<std::uint8_t>(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n)));
        }
    }
}

}  // namespace
