// libFuzzer harness: any bytes as the files the standalone verifier reads, run through the
// program itself and through its two parts (the streaming verification and the report).
//
// The input up to its first NUL byte holds the key files, the rest is the receipts file;
// without a NUL every byte is receipts and the key is the one the seed receipts are signed
// with. The key part up to its first 0x01 byte is the public-key file; what follows that
// byte, when there is one, is the --decision-key file. The last byte of the input chooses
// the size of the chunks the receipts are fed in (so that lines split across reads are
// exercised) and, in its top bits, which operands the program reads from standard input
// ("-"): 0x80 the receipts, 0x40 the public key (both: refused as a usage error).
//
// Whatever the bytes: the program's exit code is one of 0, 1, 2, 64 and the verification's
// own; each report is complete; pinning a decision key never turns a refusal into an
// acceptance.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/receipts_verification.hpp"
#include "evidence/verification_report.hpp"
#include "evidence/verify_program.hpp"
#include "keys/public_key_text.hpp"

namespace {

// The public key of the seed 00 01 02 .. 1f, which signs the corpus's receipts.
constexpr std::string_view kSeedKey = "A6EHv/POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg=";

void require(bool ok) {
    if (!ok) std::abort();
}

// The exit code of the verification alone; nullopt when a key is refused.
std::optional<int> run(std::string_view key_text, std::optional<std::string_view> decision_text,
                       std::span<const std::uint8_t> receipts, std::size_t chunk,
                       ozra::evidence::VerificationReport::Form form) {
    using namespace ozra::evidence;
    auto key = ozra::keys::read_public_key_text(key_text);
    if (!key) {
        require(!key.error().empty());
        return std::nullopt;
    }
    std::optional<std::string> decision;
    if (decision_text) {
        auto read = ozra::keys::read_public_key_text(*decision_text);
        if (!read) return std::nullopt;
        decision = std::move(*read);
    }
    ReceiptsVerification verification(std::move(*key), std::move(decision));
    VerificationReport report(form);
    const auto take = [&report](const ReceiptFinding& finding) { report.receipt(finding); };
    for (std::size_t at = 0; at < receipts.size(); at += chunk) {
        verification.feed(receipts.subspan(at, std::min(chunk, receipts.size() - at)), take);
    }
    verification.finish(take);
    const int exit = static_cast<int>(verification.exit_code());
    require(exit == 0 || exit == 1 || exit == 2 || exit == 64);
    require((exit == 64) == (verification.receipts() == 0));
    require(verification.sha256_hex().size() == 64);
    if (exit == 64) return exit;
    report.finish(verification);
    require(!report.pending().empty() && report.pending().back() == '\n');
    return exit;
}

// An in-memory file holding `bytes`, read from its start.
int memory_file(std::string_view bytes) {
    const int fd = ::memfd_create("verify-cli-fuzz", MFD_CLOEXEC);
    require(fd >= 0);
    require(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    require(::lseek(fd, 0, SEEK_SET) == 0);
    return fd;
}

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The program on the same inputs, given by path or as standard input.
int run_program(std::string_view key_text, std::optional<std::string_view> decision_text,
                std::span<const std::uint8_t> receipts, bool receipts_in, bool key_in, bool json) {
    const std::string_view receipt_bytes(reinterpret_cast<const char*>(receipts.data()), receipts.size());
    const int receipts_fd = memory_file(receipt_bytes);
    const int key_fd = memory_file(key_text);
    const int decision_fd = decision_text ? memory_file(*decision_text) : -1;
    const int out = memory_file({});
    const int err = memory_file({});
    const std::string receipts_path = receipts_in ? "-" : fd_path(receipts_fd);
    const std::string key_path = key_in ? "-" : fd_path(key_fd);
    const std::string decision_path = decision_fd >= 0 ? fd_path(decision_fd) : std::string();
    std::vector<std::string_view> args;
    if (json) args.emplace_back("--json");
    if (decision_fd >= 0) {
        args.emplace_back("--decision-key");
        args.emplace_back(decision_path);
    }
    args.emplace_back(receipts_path);
    args.emplace_back(key_path);
    const int in = receipts_in ? receipts_fd : key_fd;
    const int exit = ozra::evidence::run_verify_program(args, {in, out, err});
    require(exit == 0 || exit == 1 || exit == 2 || exit == 64);
    const off_t written = ::lseek(out, 0, SEEK_END);
    require(written >= 0);
    if (exit != 64 || json) require(written > 0);
    if (exit == 64 && !json) require(written == 0);
    for (const int fd : {receipts_fd, key_fd, decision_fd, out, err})
        if (fd >= 0) ::close(fd);
    return exit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto nul = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    std::string_view key_text = kSeedKey;
    std::optional<std::string_view> decision_text;
    std::span<const std::uint8_t> receipts = bytes;
    if (nul != bytes.end()) {
        const std::string_view keys(reinterpret_cast<const char*>(data), static_cast<std::size_t>(nul - bytes.begin()));
        const std::size_t split = keys.find('\x01');
        key_text = keys.substr(0, split);
        if (split != std::string_view::npos) decision_text = keys.substr(split + 1);
        receipts = bytes.subspan(static_cast<std::size_t>(nul - bytes.begin()) + 1);
    }
    const std::uint8_t last = size == 0 ? 0 : data[size - 1];
    const std::size_t chunk = 1 + last % 97;
    using Form = ozra::evidence::VerificationReport::Form;
    const auto text = run(key_text, decision_text, receipts, chunk, Form::Text);
    const auto json = run(key_text, decision_text, receipts, receipts.size() + 1, Form::Json);
    require(text == json);

    const bool receipts_in = (last & 0x80) != 0;
    const bool key_in = (last & 0x40) != 0;
    const int program = run_program(key_text, decision_text, receipts, receipts_in, key_in, (last & 0x20) != 0);
    if (receipts_in && key_in) {
        require(program == 64);
    } else {
        require(program == text.value_or(64));
    }
    if (decision_text && text && *text != 64) {
        // Without the decision key pinned: a refusal with it was a refusal without it, or a
        // decision that the pinned key refuses.
        const auto unpinned = run(key_text, std::nullopt, receipts, chunk, Form::Text);
        require(unpinned.has_value());
        if (*unpinned != 0) require(*text != 0);
    }
    return 0;
}
