/*
 * Draws random bytes through one replaceable function pointer, which getentropy backs by default,
 * in chunks of at most 256 bytes.
 */
#include "platform/random.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/os_error.hpp"
#include "platform/panic.hpp"

namespace ozra::platform {
namespace {

int os_source(void* buffer, std::size_t length) { return getentropy(buffer, length) == 0 ? 0 : errno; }

RandomSource g_source = &os_source;

}  // namespace

void set_random_source(RandomSource source) { g_source = source != nullptr ? source : &os_source; }

std::expected<void, OsError> try_random_bytes(std::span<std::uint8_t> out) {
    // getentropy refuses longer requests, so 600 bytes are drawn as 256, 256 and 88.
    constexpr std::size_t kMaxRequest = 256;
    for (std::size_t done = 0; done < out.size();) {
        const std::size_t n = std::min(kMaxRequest, out.size() - done);
        // The first failing chunk ends the call; bytes already written stay in `out`.
        if (const int err = g_source(out.data() + done, n); err != 0) return std::unexpected(OsError::from_errno(err));
        done += n;
    }
    return {};
}

void random_bytes(std::span<std::uint8_t> out) {
    // Panic's message is "Error: " followed by the OsError text.
    if (auto drawn = try_random_bytes(out); !drawn) panic("Error: " + drawn.error().display());
}

}  // namespace ozra::platform
