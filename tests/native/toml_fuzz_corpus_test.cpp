// Replays the TOML fuzz corpus through the harness's entry code (without libFuzzer), with
// the seeds' prefixes, and a few inputs built to stress depth and size.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/toml_fuzz_entry.hpp"

namespace {

namespace fs = std::filesystem;

void run(const std::string& input) {
    ozra::toml::fuzz::toml_one(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(TomlFuzzCorpus, CorpusAndSeedPrefixesReplay) {
    std::size_t seeds = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(OZRA_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / "toml")) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        run(bytes);
        if (entry.path().extension() != ".toml") continue;
        ++seeds;
        // Each prefix stops somewhere inside a construct.
        for (std::size_t n = 0; n < bytes.size(); n += 1 + bytes.size() / 97) run(bytes.substr(0, n));
    }
    EXPECT_GE(seeds, 5u);
}

TEST(TomlFuzzCorpus, SeedsReadAsIntended) {
    const fs::path dir = fs::path(OZRA_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / "toml";
    auto read = [&](const char* name) {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };
    EXPECT_TRUE(ozra::toml::parse(read("features.toml")));
    EXPECT_TRUE(ozra::classify::parse_taxonomy(read("positional.toml")));
    EXPECT_TRUE(ozra::classify::parse_taxonomy(read("builtin_taxonomy.toml")));
    EXPECT_FALSE(ozra::toml::parse(read("syntax.toml")));
}

TEST(TomlFuzzCorpus, LargeAndDeepInputs) {
    const std::size_t n = 1'000'000;
    std::string dotted = "k";
    for (std::size_t i = 0; i < n / 2; ++i) dotted += ".k";
    std::string headers;
    for (int i = 0; i < 2000; ++i) headers += "[" + std::string(static_cast<std::size_t>(i % 30) * 2 + 1, 'a') + "]\n";
    std::string inline_deep = "a = ";
    for (int i = 0; i < 127; ++i) inline_deep += "{ k.k.k.k.k.k.k.k.k.k.k.k.k.k.k.k.k.k.k.k.k.k.k.k.k.k.k.k.k.k.k.k = \n";
    // One long line of floats under keys out of alphabetical order, with a non-ASCII
    // comment: every float's text is looked up on that line.
    std::string floats = "a = {";
    for (int i = 99999; i >= 0; --i) floats += " k" + std::to_string(i) + " = 1.5,";
    floats.back() = '}';
    floats += " # \xC3\xA9\n";
    for (const std::string& in :
         {std::string(n, '['), "a = " + std::string(n, '['), "a = " + std::string(n, '{'), std::string(n, '"'),
          std::string(n, '.'), dotted + " = 1", "[" + dotted + "]", std::string(n, '\n'), "a = \"" + std::string(n, 'x'),
          "a = '''" + std::string(n, '\''), headers, inline_deep, floats, std::string(n, '#'), std::string(n, '\r')})
        run(in);
}

}  // namespace
