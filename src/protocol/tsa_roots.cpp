/*
 * Supplies the pinned TSA root certificates, decoded from embedded DER files or from a test
 * override set through a scoped object. Blobs that fail to decode are dropped silently.
 */
#include "protocol/tsa_roots.hpp"

#include <array>
#include <string_view>

#include "platform/bytes.hpp"
#include "platform/embedded_data.hpp"

namespace ozra::protocol {
namespace {

constexpr std::array<std::string_view, 3> kPinnedRootFiles = {
    "tsa/DigiCert_Trusted_Root_G4.der",
    "tsa/DigiCert_Assured_ID_Root_CA.der",
    "tsa/Free_TSA_Root_CA.der",
};

// Non-null only while a ScopedTsaRootsForTesting is alive; it then points at that object's roots_,
// and the decoded views point into it too.
const std::vector<std::vector<std::uint8_t>>* g_test_roots = nullptr;

void add_if_decodes(std::vector<TsaCertificate>& out, Bytes blob) {
    if (auto certificate = decode_certificate(blob)) out.push_back(*certificate);
}

}  // namespace

std::vector<TsaCertificate> decode_pinned_roots() {
    std::vector<TsaCertificate> roots;
    if (g_test_roots != nullptr) {
        for (const auto& blob : *g_test_roots) add_if_decodes(roots, blob);
        return roots;
    }
    // A file missing from the embedded data is skipped just like one that fails to decode.
    for (std::string_view name : kPinnedRootFiles) {
        if (auto bytes = platform::embedded_file(name)) {
            add_if_decodes(roots, platform::as_bytes(*bytes));
        }
    }
    return roots;
}

// Saves the previous override so that nested scopes restore it in reverse order when they are
// destroyed.
ScopedTsaRootsForTesting::ScopedTsaRootsForTesting(std::vector<std::vector<std::uint8_t>> roots)
    : roots_(std::move(roots)), previous_(g_test_roots) {
    g_test_roots = &roots_;
}

ScopedTsaRootsForTesting::~ScopedTsaRootsForTesting() { g_test_roots = previous_; }

}  // namespace ozra::protocol
