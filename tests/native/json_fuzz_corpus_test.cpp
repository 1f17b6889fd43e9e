// Replays the saved fuzz corpora through the harnesses' entry code (without libFuzzer), and
// a few inputs built to stress depth and size.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/json_fuzz_entry.hpp"

namespace {

namespace fs = std::filesystem;

struct Input {
    std::string bytes;
    bool seed;  // written by hand (name ends in .json), not found by the fuzzer
};

std::vector<Input> corpus(const char* name) {
    std::vector<Input> inputs;
    fs::path dir = fs::path(OZRA_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / name;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        inputs.push_back(Input{std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                               entry.path().extension() == ".json"});
    }
    return inputs;
}

void run(int (*entry)(const std::uint8_t*, std::size_t), const std::string& input) {
    entry(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(JsonFuzzCorpus, ReaderCorpusReplays) {
    auto inputs = corpus("json_reader");
    ASSERT_FALSE(inputs.empty());
    for (const auto& in : inputs) {
        run(&ozra::json::fuzz::reader_one, in.bytes);
        // The seeds' prefixes too: each stops somewhere inside a construct.
        if (in.seed)
            for (std::size_t n = 0; n < in.bytes.size(); n += 1 + in.bytes.size() / 64)
                run(&ozra::json::fuzz::reader_one, in.bytes.substr(0, n));
    }
}

TEST(JsonFuzzCorpus, CanonicalCorpusReplays) {
    auto inputs = corpus("json_canonical");
    ASSERT_FALSE(inputs.empty());
    for (const auto& in : inputs) run(&ozra::json::fuzz::canonical_one, in.bytes);
}

TEST(JsonFuzzCorpus, LargeAndDeepInputs) {
    const std::size_t n = 2'000'000;
    for (const std::string& in : {std::string(n, '['), std::string(n, '{'), std::string(n, '"'),
                                  "{\"x\":" + std::string(n, '[') + std::string(n, ']') + "}",
                                  std::string(n / 2, '[') + std::string(n / 2, ']'), std::string(n, '1'),
                                  "[" + std::string(n, '0') + "]", std::string(n, ' ')}) {
        run(&ozra::json::fuzz::reader_one, in);
        run(&ozra::json::fuzz::canonical_one, in);
    }
}

}  // namespace
