// libFuzzer harness: policy texts through the policy loader and the gate.
#include "policy_fuzz_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return ozra::policy::fuzz::policy_one(data, size);
}
