// libFuzzer harness: any bytes as the two files the standalone verifier reads. The input
// up to its first NUL byte is the public-key file and the rest the receipts file; without
// a NUL every byte is receipts and the key is the one the seed receipts are signed with.
// The receipts are fed in chunks of a size taken from the input, so that lines split across
// reads are exercised, and both reports are written. Whatever the bytes, the exit code is
// one of 0, 1, 2, 64 and each report is complete.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "evidence/pinned_key.hpp"
#include "evidence/receipts_verification.hpp"
#include "evidence/verification_report.hpp"

namespace {

// The public key of the seed 00 01 02 .. 1f, which signs the corpus's receipts.
constexpr std::string_view kSeedKey = "A6EHv/POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg=";

void require(bool ok) {
    if (!ok) std::abort();
}

void run(std::string_view key_text, std::span<const std::uint8_t> receipts, std::size_t chunk,
         ozra::evidence::VerificationReport::Form form) {
    using namespace ozra::evidence;
    auto key = read_pinned_key(key_text);
    if (!key) {
        require(!key.error().empty());
        return;
    }
    ReceiptsVerification verification(std::move(*key));
    VerificationReport report(form);
    const auto take = [&report](const ReceiptFinding& finding) { report.receipt(finding); };
    for (std::size_t at = 0; at < receipts.size(); at += chunk) {
        verification.feed(receipts.subspan(at, std::min(chunk, receipts.size() - at)), take);
    }
    verification.finish(take);
    const int exit = static_cast<int>(verification.exit_code());
    require(exit == 0 || exit == 1 || exit == 2 || exit == 64);
    require((exit == 64) == (verification.receipts() == 0));
    if (exit == 64) return;
    report.finish(verification);
    require(!report.pending().empty() && report.pending().back() == '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto nul = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    std::string_view key_text = kSeedKey;
    std::span<const std::uint8_t> receipts = bytes;
    if (nul != bytes.end()) {
        key_text = std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(nul - bytes.begin()));
        receipts = bytes.subspan(static_cast<std::size_t>(nul - bytes.begin()) + 1);
    }
    const std::size_t chunk = size == 0 ? 1 : 1 + data[size - 1] % 97;
    run(key_text, receipts, chunk, ozra::evidence::VerificationReport::Form::Text);
    run(key_text, receipts, receipts.size() + 1, ozra::evidence::VerificationReport::Form::Json);
    return 0;
}
