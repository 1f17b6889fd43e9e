// libFuzzer harness: the JSON reader in all three modes over the sample records.
#include "json_fuzz_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return ozra::json::fuzz::reader_one(data, size);
}
