// ozra-verify-cli: verifies an evidence bundle's receipts against the operator public key
// the auditor pins, with no Python and none of the project's libraries installed. The
// checking is the kernel's (evidence/receipts_verification.hpp); this file reads the
// command line and the two files and writes the report.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/pinned_key.hpp"
#include "evidence/receipts_verification.hpp"
#include "evidence/verification_report.hpp"
#include "platform/file_handle.hpp"
#include "platform/files.hpp"

namespace {

using ozra::evidence::VerifyExit;

constexpr std::string_view kUsage =
    "usage: ozra-verify-cli [--json] [--checkpoint FILE]... [--log-key FILE] [--witness-keys FILE] RECEIPTS "
    "PUBLIC_KEY\n";

constexpr std::string_view kHelp =
    "\n"
    "Verifies RECEIPTS (one JSON action receipt per line, blank lines ignored) against\n"
    "PUBLIC_KEY (the operator's base64 Ed25519 public key; white space around it ignored).\n"
    "\n"
    "  every line must be a receipt that verifies on its own: algorithm, version, content\n"
    "    hash (BLAKE3 over the canonical content), signatures under their domains, trust\n"
    "    level, redaction markers, time anchor and payment mandate; lifecycle links by\n"
    "    their link rules;\n"
    "  every operator signature (actions, suspended and completed links, producer key\n"
    "    rotations) must be by PUBLIC_KEY, whatever key the receipt itself carries;\n"
    "  decision links (approved, denied, expired, escalated, decision key rotations) are\n"
    "    signed by the decision key, which a bundle does not pin: each must verify under\n"
    "    the decision domain by the key it carries, that key must not have signed the\n"
    "    receipt as a producer, and it must not be PUBLIC_KEY (the operator may not decide\n"
    "    on its own suspended action); the report names the decision key of each;\n"
    "  the receipts of each session, in file order, must form one intact hash chain with\n"
    "    a legal lifecycle order; a receipt without a session is checked alone;\n"
    "  a trusted time is reported only for a receipt that verifies and whose RFC 3161\n"
    "    time anchor verifies against the built-in roots.\n"
    "\n"
    "  --json     one JSON document: per receipt its line, session, seq, verdict and\n"
    "             pinned-key result; per session its chain verdict; the exit code\n"
    "  --help     this text\n"
    "  --checkpoint, --log-key, --witness-keys: refused; this verifier does not check\n"
    "             transparency-log checkpoints\n"
    "\n"
    "Exit codes:\n"
    "  0   valid                    every receipt verifies; every chain is intact\n"
    "  1   invalid                  tamper / bad signature / broken chain link / not the pinned key\n"
    "  2   wrong algorithm or hash  foreign alg, unsupported version, content hash mismatch\n"
    "                               (and nothing else invalid)\n"
    "  64  usage                    bad arguments, unreadable inputs, no receipt\n";

constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
constexpr std::uint64_t kPublicKeyFileLimit = 64 * 1024;

void write_out(int fd, std::string_view text) { (void)ozra::platform::write_all(fd, text); }

int usage_error(std::string_view message) {
    std::string line = "ozra-verify-cli: ";
    line += message;
    line += '\n';
    line += kUsage;
    write_out(STDERR_FILENO, line);
    return static_cast<int>(VerifyExit::Usage);
}

int input_error(std::string_view message) {
    write_out(STDERR_FILENO, "ozra-verify-cli: " + std::string(message) + "\n");
    return static_cast<int>(VerifyExit::Usage);
}

struct CommandLine {
    bool json = false;
    bool help = false;
    std::vector<std::string> transparency;  // the transparency options given
    std::vector<std::string> operands;
};

// Options come before the operands, in any order; "--" ends them. An option's value is
// the next argument or follows "=".
std::string parse(int argc, char** argv, CommandLine& line) {
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options || arg == "-" || !arg.starts_with("-")) {
            options = false;
            line.operands.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options = false;
        } else if (arg == "--json") {
            line.json = true;
        } else if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else {
            const std::string_view name = arg.substr(0, arg.find('='));
            if (name != "--checkpoint" && name != "--log-key" && name != "--witness-keys") {
                return "unknown option " + std::string(arg);
            }
            if (name.size() == arg.size()) {
                if (i + 1 == argc) return "option " + std::string(arg) + " needs a FILE";
                ++i;
            }
            line.transparency.emplace_back(name);
        }
    }
    return {};
}

int verify(int argc, char** argv) {
    CommandLine line;
    if (const std::string error = parse(argc, argv, line); !error.empty()) return usage_error(error);
    if (line.help) {
        write_out(STDOUT_FILENO, std::string(kUsage) + std::string(kHelp));
        return 0;
    }
    if (!line.transparency.empty()) {
        return usage_error("this verifier does not check transparency-log checkpoints (" + line.transparency.front() +
                           " given); run it without --checkpoint, --log-key and --witness-keys to verify the "
                           "receipts and their chains");
    }
    if (line.operands.size() != 2) {
        return usage_error(line.operands.size() < 2 ? "missing operand: RECEIPTS and PUBLIC_KEY are required"
                                                    : "too many operands: only RECEIPTS and PUBLIC_KEY are taken");
    }
    const std::string& receipts_path = line.operands[0];
    const std::string& key_path = line.operands[1];

    const auto key_file = ozra::platform::read_file(key_path, kPublicKeyFileLimit);
    if (!key_file) return input_error("cannot read public key file " + key_path + ": " + key_file.error().display());
    auto pinned = ozra::evidence::read_pinned_key(key_file->bytes);
    if (!pinned) return input_error("public key file " + key_path + ": " + pinned.error());

    auto receipts = ozra::platform::open_file(receipts_path, O_RDONLY);
    if (!receipts) return input_error("cannot read receipts file " + receipts_path + ": " + receipts.error().display());

    ozra::evidence::ReceiptsVerification verification(std::move(*pinned));
    ozra::evidence::VerificationReport report(line.json ? ozra::evidence::VerificationReport::Form::Json
                                                        : ozra::evidence::VerificationReport::Form::Text);
    const auto take = [&report](const ozra::evidence::ReceiptFinding& finding) { report.receipt(finding); };
    // The report is written as it grows, except that nothing is written before the first
    // receipt: a file without any ends as a usage error with nothing on standard output.
    const auto drain = [&report, &verification] {
        if (verification.receipts() == 0) return;
        write_out(STDOUT_FILENO, report.pending());
        report.pending().clear();
    };
    std::vector<char> chunk(kChunkBytes);
    for (std::uint64_t offset = 0;;) {
        const auto got = ozra::platform::read_at(receipts->get(), offset, chunk);
        if (!got) {
            drain();
            return input_error("cannot read receipts file " + receipts_path + ": " + got.error().display());
        }
        if (*got == 0) break;
        offset += *got;
        verification.feed(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), *got), take);
        drain();
    }
    verification.finish(take);
    if (verification.receipts() == 0) {
        return input_error("receipts file " + receipts_path + " holds no receipt");
    }
    report.finish(verification);
    drain();
    return static_cast<int>(verification.exit_code());
}

}  // namespace

// Nothing the kernel does throws on bad input; what could (running out of memory) ends
// the run with a line and a non-zero code rather than an abort.
int main(int argc, char** argv) {
    try {
        return verify(argc, argv);
    } catch (const std::exception& e) {
        write_out(STDERR_FILENO, std::string("ozra-verify-cli: internal failure, verification stopped: ") + e.what() + "\n");
    } catch (...) {
        write_out(STDERR_FILENO, "ozra-verify-cli: internal failure, verification stopped\n");
    }
    return static_cast<int>(VerifyExit::Invalid);
}
