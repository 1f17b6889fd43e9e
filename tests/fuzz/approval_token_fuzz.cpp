// libFuzzer harness: approval tokens through their verifier, as given and mended into
// tokens signed by a registered test key.
#include "wire_fuzz_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return ozra::protocol::fuzz::token_one(data, size);
}
