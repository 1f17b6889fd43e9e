// libFuzzer harness: RFC 8785 canonical bytes of whatever the reader accepts.
#include "json_fuzz_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return ozra::json::fuzz::canonical_one(data, size);
}
