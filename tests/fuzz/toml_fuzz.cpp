// libFuzzer harness: the TOML adapter, the typed reader and the taxonomy loader.
#include "toml_fuzz_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return ozra::toml::fuzz::toml_one(data, size);
}
