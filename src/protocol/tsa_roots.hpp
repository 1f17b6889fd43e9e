#pragma once
// The time-stamping roots a time anchor must chain to: three DER certificates compiled into
// the module, in a fixed order. A root is trusted by its presence here; its own signature
// is never checked.
#include <cstdint>
#include <vector>

#include "protocol/tsa_certificate.hpp"

namespace ozra::protocol {

// The most certificates a path walk examines, the time-stamp authority's own included.
inline constexpr std::size_t kTsaMaxPathDepth = 4;

// The roots decoded anew, in table order; a blob that is not exactly one certificate is
// left out. The views point into the table, which outlives every call.
std::vector<TsaCertificate> decode_pinned_roots();

// For native tests only: while one of these lives, the root table is `roots` instead of
// the built-in one (so that tokens minted by a local CA can verify). Not thread-safe, and
// deliberately reachable from nowhere but C++: neither Python nor the environment can
// change what is trusted.
class ScopedTsaRootsForTesting {
public:
    explicit ScopedTsaRootsForTesting(std::vector<std::vector<std::uint8_t>> roots);
    ~ScopedTsaRootsForTesting();
    ScopedTsaRootsForTesting(const ScopedTsaRootsForTesting&) = delete;
    ScopedTsaRootsForTesting& operator=(const ScopedTsaRootsForTesting&) = delete;

private:
    std::vector<std::vector<std::uint8_t>> roots_;
    const std::vector<std::vector<std::uint8_t>>* previous_;
};

}  // namespace ozra::protocol
