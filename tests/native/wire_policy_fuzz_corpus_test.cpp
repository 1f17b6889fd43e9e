// Replays the corpora of the approval-token, delegation and policy fuzz harnesses through
// the harnesses' entry code (without libFuzzer), with every prefix of each seed and a few
// single-byte changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/policy_fuzz_entry.hpp"
#include "../fuzz/wire_fuzz_entry.hpp"

namespace {

namespace fs = std::filesystem;

using Input = std::vector<std::uint8_t>;
using Harness = int (*)(const std::uint8_t*, std::size_t);

// Reads each regular file in the named corpus directory as raw bytes and skips subdirectories.
// directory_iterator gives no fixed order, which is harmless because every input is run.
std::vector<Input> corpus(const char* name) {
    std::vector<Input> inputs;
    for (const auto& entry : fs::directory_iterator(fs::path(OZRA_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / name)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return inputs;
}

// Harness return values are ignored, so a failure shows only as a crash, a sanitizer report or the
// seed-count assertion. Prefixes step by 1 + size / prefixes. A 500-byte seed with 160 gives a
// step of 4, so lengths 0, 4, …, 496. A seed shorter than prefixes tries every length. Then every
// seventh byte has its top bit flipped, one at a time.
void replay(const char* name, Harness harness, std::size_t prefixes) {
    const auto inputs = corpus(name);
    ASSERT_GE(inputs.size(), 4u) << name;
    for (const Input& input : inputs) {
        harness(input.data(), input.size());
        for (std::size_t n = 0; n < input.size(); n += 1 + input.size() / prefixes) harness(input.data(), n);
        for (std::size_t at = 0; at < input.size(); at += 7) {
            Input changed = input;
            changed[at] ^= 0x80;
            harness(changed.data(), changed.size());
        }
    }
}

// Each harness gets its own prefix budget; the replay logic is shared.
TEST(WireFuzzCorpus, ApprovalTokensReplay) { replay("approval_token", ozra::protocol::fuzz::token_one, 160); }

TEST(WireFuzzCorpus, DelegationsReplay) { replay("delegation", ozra::protocol::fuzz::delegation_one, 240); }

TEST(WireFuzzCorpus, PoliciesReplay) { replay("policy_toml", ozra::policy::fuzz::policy_one, 97); }

// The seeds reach the paths they were written for: a valid token and envelope verify as
// given, and the rule seed loads.
TEST(WireFuzzCorpus, SeedsVerifyAsWritten) {
    namespace p = ozra::protocol;
    // Checks that the seeds reach the success paths of the real parsers, not only the harnesses'
    // early-exit paths.
    const fs::path dir = fs::path(OZRA_SOURCE_DIR) / "tests" / "fuzz" / "corpus";
    auto read = [&](const fs::path& path) {
        std::ifstream in(dir / path, std::ios::binary);
        return Input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };
    const std::string action = "{\"verb\":\"payment\"}";
    const std::vector<std::string> keys = {p::fuzz::approver_key().base64()};
    const Input token = read("approval_token/valid");
    auto verified = p::parse_and_verify_approval_token(
        token, std::span(reinterpret_cast<const std::uint8_t*>(action.data()), action.size()), p::fuzz::kNow, {},
        p::fuzz::kScope, p::TokenDecision::Approve, keys);
    EXPECT_TRUE(verified) << verified.error().display();

    const Input envelope = read("delegation/valid");
    p::ActionHash hash;
    // The hash is taken as the 32 bytes at offset 1 of the delegation seed, so the co-sign token
    // is made over the same hash the envelope carries.
    std::copy_n(envelope.begin() + 1, 32, hash.begin());
    // A co-sign token from the approver over the action hash, in the required scope.
    Input fields(p::kApprovalTokenMinSize + p::fuzz::kScope.size(), 0x01);
    std::fill_n(fields.begin() + 32, 8, 0xFF);
    fields[40] = 0;  // mended into "approve"
    ozra::platform::write_be(std::span(fields), 41, static_cast<std::uint32_t>(p::fuzz::kScope.size()));
    std::copy(p::fuzz::kScope.begin(), p::fuzz::kScope.end(), fields.begin() + 45);
    const Input cosign = p::fuzz::mend_token(fields, hash, p::fuzz::approver_key());
    auto delegated = p::verify_delegation_envelope(envelope, p::fuzz::operator_key().public_key, hash, cosign,
                                                   p::fuzz::kScope, p::TokenDecision::Approve, p::fuzz::kNow);
    EXPECT_TRUE(delegated) << delegated.error().display();

    const Input rules = read("policy_toml/rules.toml");
    // Only success is checked; the loaded rules are not inspected.
    EXPECT_TRUE(ozra::policy::parse_policy(std::string_view(reinterpret_cast<const char*>(rules.data()), rules.size())));
}

}  // namespace
