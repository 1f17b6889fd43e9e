// libFuzzer harness: every UTF-8 check this machine can run (scalar, 16, 32 and 64 bytes at
// a time) gives the same answer on every input, and the checked texts agree with the
// decoder that the messages use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ozra::platform;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const bool valid = is_valid_utf8_by(Utf8Check::Scalar, in);
    for (Utf8Check check : {Utf8Check::Ssse3, Utf8Check::Avx2, Utf8Check::Avx512})
        if (utf8_check_available(check) && is_valid_utf8_by(check, in) != valid) std::abort();
    if (is_valid_utf8(in) != valid || utf8_error_text(in).has_value() == valid) std::abort();
    return 0;
}
