// libFuzzer harness: delegation envelopes through their verifier, as given and mended into
// envelopes signed by a test operator key with a minted co-sign token.
#include "wire_fuzz_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return ozra::protocol::fuzz::delegation_one(data, size);
}
