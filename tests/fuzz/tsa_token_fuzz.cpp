// libFuzzer harness: RFC 3161 time-stamp tokens through the time-anchor verifier. Run from
// the repository root, it trusts the local test roots the seed tokens chain to, so that
// mutations reach the signature checks; elsewhere the pinned roots.
#include <fstream>
#include <iterator>
#include <vector>

#include "protocol/tsa_roots.hpp"
#include "tsa_fuzz_entry.hpp"

namespace {

std::vector<std::uint8_t> read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    auto root_a = read("tests/native/fixtures/tsa/root_a.der");
    auto root_b = read("tests/native/fixtures/tsa/root_b.der");
    if (!root_a.empty() && !root_b.empty()) {
        static ozra::protocol::ScopedTsaRootsForTesting roots({root_a, root_b});
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return ozra::protocol::fuzz::token_one(data, size);
}
