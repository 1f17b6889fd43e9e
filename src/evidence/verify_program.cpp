/*
 * A command-line verifier. It parses the arguments and reads the pinned public key and an optional
 * decision key, then reads the receipts file in 1 MiB chunks into a ReceiptsVerification. Each
 * finding goes to a VerificationReport, whose pending text is written to standard output after
 * each chunk through Output, which stops writing after its first failure. Every early end goes
 * through `fail()`: a message on standard error and, in JSON mode before any report output, a
 * small error document on standard output. The exit code comes from VerifyExit, and
 * `run_verify_program` turns any exception into an incomplete run.
 */
#include "evidence/verify_program.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "evidence/receipts_verification.hpp"
#include "evidence/verification_report.hpp"
#include "json/writer.hpp"
#include "keys/public_key_text.hpp"
#include "platform/file_handle.hpp"
#include "platform/named_input.hpp"

namespace ozra::evidence {
namespace {

constexpr std::string_view kUsage =
    "usage: ozra-verify-cli [--json] [--decision-key FILE] [--checkpoint FILE]... [--log-key FILE] "
    "[--witness-keys FILE] RECEIPTS PUBLIC_KEY\n";

// Printed after kUsage for --help, in text even when --json is given.
constexpr std::string_view kHelp =
    "\n"
    "Verifies RECEIPTS (one JSON action receipt per line, blank lines ignored) against\n"
    "PUBLIC_KEY (the operator's base64 Ed25519 public key; white space around it ignored).\n"
    "One of the files (RECEIPTS, PUBLIC_KEY, the --decision-key FILE) may be \"-\" for\n"
    "standard input; a symbolic link is followed, and a pipe is read like a file; a\n"
    "directory or a device is refused.\n"
    "\n"
    "  every line must be a receipt that verifies on its own: algorithm, version, content\n"
    "    hash (BLAKE3 over the canonical content), signatures under their domains, trust\n"
    "    level, redaction markers, time anchor and payment mandate; lifecycle links by\n"
    "    their link rules;\n"
    "  every operator signature (actions, suspended and completed links, producer key\n"
    "    rotations) must be by PUBLIC_KEY or, within a session, by the key a producer key\n"
    "    rotation of that session signed by PUBLIC_KEY (or by its own successors) handed\n"
    "    on to, whatever key the receipt itself carries;\n"
    "  decision links (approved, denied, expired, escalated, decision key rotations) are\n"
    "    signed by the decision key. With --decision-key each must be signed by that key or,\n"
    "    within a session, by the key a decision key rotation handed it on to. Without it\n"
    "    a bundle does not pin the decision key: each must verify under the decision domain\n"
    "    by the key it carries, and the report names that key, saying it is not pinned;\n"
    "    before its summary it counts those links and lists their keys, and it names each\n"
    "    session whose decision key changes with no decision key rotation handing it on.\n"
    "    Either way the decision key must not have signed the receipt as a producer, and it\n"
    "    must not be the operator's key: PUBLIC_KEY or any key a producer key rotation of\n"
    "    any session of RECEIPTS handed it on to from PUBLIC_KEY, in force or retired (the\n"
    "    operator may not decide on its own suspended action);\n"
    "  the approvers of an L1 or quorum action receipt (co-signed by one approver, or by\n"
    "    k of a roster of n) are checked only against the keys the receipt carries:\n"
    "    --decision-key does not cover them, and no option pins them. An approver key that\n"
    "    is the operator's key (as above, in any session, or on a receipt without one) is\n"
    "    the operator approving its own action and fails. The report names the approver\n"
    "    keys on each such receipt's line, with the pinned key that covers each (the\n"
    "    operator's, the --decision-key key or one a decision key rotation handed it on\n"
    "    to) or saying they are not pinned, and before its summary counts the receipts\n"
    "    with approver keys that no pinned key covers and lists those keys;\n"
    "  within a session no key may both hold the operator's role (PUBLIC_KEY and every key\n"
    "    a producer key rotation handed it on to) and sign a decision link, a decision key\n"
    "    rotation or an approver entry, in whichever order: the session fails at the link\n"
    "    that shows both (KeyInBothRoles). Across sessions, a receipt that comes before\n"
    "    the rotation showing its decider or approver as the operator's cannot say so on\n"
    "    its line: after the sessions the report names each such key once for each role\n"
    "    it played in each other session, with the line of its first such receipt and the\n"
    "    rotation's (\"key ...: DecisionByOperator: ...\", \"key ...: ApprovalByOperator:\n"
    "    ...\"), and the exit code is 1;\n"
    "  a receipt signed by the key that a key rotation the session's key rules refused\n"
    "    would have handed the role on to names that rotation's line and why it was\n"
    "    refused;\n"
    "  the receipts of each session, in file order, must form one intact hash chain with\n"
    "    a legal lifecycle order; a receipt without a session is checked alone; every\n"
    "    fault found in a session is reported with its line (the first of each kind);\n"
    "  a trusted time is reported only for a receipt that verifies and whose RFC 3161\n"
    "    time anchor verifies against the built-in roots.\n"
    "\n"
    "Before its summary, the report gives the number of receipts read and the SHA-256 of\n"
    "RECEIPTS as read.\n"
    "\n"
    "What a pass does not show:\n"
    "  that RECEIPTS is complete: the last receipts of a session, or a whole session, can\n"
    "    be removed and the rest still passes. Compare the receipt count and SHA-256 with\n"
    "    values obtained from the operator by another channel: AFFIDAVIT.md states them\n"
    "    too, but it travels unsigned inside the same bundle;\n"
    "  when an action happened: captured_at is the operator's own clock, unless the\n"
    "    report gives a trusted time (\"anchored ...\") for the receipt;\n"
    "  who decided, without --decision-key: each decision link is then checked against\n"
    "    the key it carries, whoever holds it;\n"
    "  who approved an L1 or quorum receipt, with or without --decision-key: compare the\n"
    "    approver keys the report names with the approver roster obtained from the\n"
    "    operator by another channel.\n"
    "\n"
    "  --json     one JSON document: per receipt its line, session, seq, verdict,\n"
    "             pinned-key result and whether it passed; per session its chain verdict,\n"
    "             every fault found with its line and, without --decision-key, the lines\n"
    "             where its decision key changed with no rotation; the decision links no\n"
    "             pinned key covers, with their keys; the L1 and quorum receipts with\n"
    "             approver keys no pinned key covers, with those keys (and per receipt\n"
    "             its approvers, and the pinned key that covers any of them); for a key\n"
    "             that is the operator's in another session, the session and line that\n"
    "             show it (operator_key_in); the keys named after the sessions\n"
    "             (operator_keys_in_other_roles); for a receipt signed by the key of a\n"
    "             refused rotation, its line and verdict (refused_rotation); the\n"
    "             receipts read, their SHA-256 and the exit code. On a usage error, or a\n"
    "             run that ends without a verdict before any report:\n"
    "             {\"error\": ..., \"exit_code\": 64 or 70}\n"
    "  --decision-key FILE\n"
    "             the decision key's base64 Ed25519 public key on one line, like\n"
    "             PUBLIC_KEY, obtained from the operator by another channel: every\n"
    "             decision link of the lifecycle (approved, denied, expired, escalated,\n"
    "             decision key rotations) must then be signed by it. It does not cover\n"
    "             the approvers of L1 and quorum receipts. The operator produces it from\n"
    "             the 32-byte seed file ozra-local-data/decision.key (in its project's\n"
    "             folder):\n"
    "  python3 -c 'from ozra import _core; print(_core.load_key(\"ozra-local-data/decision.key\").public_key_b64())' > decision_key\n"
    "  --help     this text\n"
    "  --checkpoint, --log-key, --witness-keys: refused; this verifier does not check\n"
    "             transparency-log checkpoints\n"
    "\n"
    "Exit codes:\n"
    "  0   valid                    every receipt verifies; every chain is intact\n"
    "  1   invalid                  tamper / bad signature / broken chain link / not the pinned key\n"
    "  2   wrong algorithm or hash  foreign alg, unsupported version, content hash mismatch\n"
    "                               (and nothing else invalid); a content hash mismatch\n"
    "                               (HashMismatch) is a changed content byte, so exit 2\n"
    "                               can mean tampering, not only an older format\n"
    "  64  usage                    bad arguments, unreadable inputs, no receipt\n"
    "  70  incomplete               verification did not complete (out of memory, a read\n"
    "                               error, a line longer than 64 MiB): no verdict\n"
    "  74  report not written       the report could not be written: no verdict\n";

// Size of each read of the receipts file.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
// read_all refuses a total that reaches this limit, so a key file may hold at most 65535 bytes.
constexpr std::uint64_t kPublicKeyFileLimit = 64 * 1024;
constexpr std::string_view kStandardInput = "-";

struct CommandLine {
    bool json = false;
    bool help = false;
    // Kept as given, so it may be "-" for standard input.
    std::optional<std::string> decision_key;
    // Only the option names are kept; their values are read and then dropped, since run refuses
    // these options.
    std::vector<std::string> transparency;  // the transparency options given
    std::vector<std::string> operands;
};

// Options come before the operands, in any order; "--" ends them. An option's value is
// the next argument or follows "=".
std::string parse(std::span<const std::string_view> args, CommandLine& line) {
    // Returns an empty string on success, or else the message for a usage error. Once an operand
    // or "--" is seen, every later argument is an operand, even one that starts with "-". For
    // example, `--decision-key=dk --json r --json` gives decision_key "dk", json true and operands
    // "r" and "--json".
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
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
            // The name is everything before "=", so "--json=x" is not "--json" and ends as an
            // unknown option.
            const std::size_t equals = arg.find('=');
            const std::string_view name = arg.substr(0, equals);
            const bool decision = name == "--decision-key";
            if (!decision && name != "--checkpoint" && name != "--log-key" && name != "--witness-keys") {
                return "unknown option " + std::string(arg);
            }
            std::string_view value;
            if (equals == std::string_view::npos) {
                // A value-taking option given as the last argument, with no "=", has no value.
                if (i + 1 == args.size()) return "option " + std::string(arg) + " needs a FILE";
                // The next argument is taken as the value whatever it looks like, so
                // "--decision-key -" means standard input.
                value = args[++i];
            } else {
                value = arg.substr(equals + 1);
            }
            if (!decision) {
                line.transparency.emplace_back(name);
            } else if (line.decision_key) {
                // A second --decision-key is refused; repeated transparency options are only
                // collected, since any one of them is refused later.
                return "option --decision-key given twice";
            } else {
                line.decision_key = std::string(value);
            }
        }
    }
    return {};
}

// Whether --json is among the options, so that a usage error found before it is read
// still answers in JSON.
bool asks_for_json(std::span<const std::string_view> args) {
    // Scans the options the way parse does but checks nothing, and skips the argument after a
    // value-taking option given without "=". So `--decision-key --json` is not a request for JSON,
    // while `--bogus --json` is, and parse's error for --bogus is then written in JSON.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--" || arg == "-" || !arg.starts_with("-")) return false;
        if (arg == "--json") return true;
        if (arg == "--decision-key" || arg == "--checkpoint" || arg == "--log-key" || arg == "--witness-keys") ++i;
    }
    return false;
}

// The report's writer: the first failure to write is kept, and nothing more is written.
class Output {
public:
    explicit Output(int fd) : fd_(fd) {}
    // Empty text does not count as written. written_ is set before the write, so after a failed
    // write fail() no longer tries to add its JSON error document.
    void write(std::string_view text) {
        if (failure_ || text.empty()) return;
        written_ = true;
        if (auto done = platform::write_all(fd_, text); !done) failure_ = std::move(done.error());
    }
    const std::optional<platform::OsError>& failure() const { return failure_; }
    bool written() const { return written_; }

private:
    int fd_;
    bool written_ = false;
    std::optional<platform::OsError> failure_;
};

class Program {
public:
    // json_ starts as asks_for_json's guess, so errors found while parsing already use the right
    // form; run replaces it with the parsed value.
    Program(ProgramStreams streams, bool json) : streams_(streams), json_(json), out_(streams.out) {}

    int run(std::span<const std::string_view> args);
    // The run's end when it could not complete: no verdict.
    int incomplete(std::string_view message) {
        return fail(VerifyExit::Incomplete, "verification did not complete: " + std::string(message));
    }

private:
    int verify(const CommandLine& line);
    std::optional<std::string> read_key(const std::string& operand, std::string_view what, int& exit);
    // A line longer than the program reads: no verdict on the file can stand.
    int unread_line(const ReceiptsVerification& verification, const std::string& receipts_name) {
        return incomplete("line " + std::to_string(*verification.unread_line()) + " of receipts file " +
                          receipts_name + " is longer than " +
                          std::to_string(ReceiptsVerification::kMaxLineBytes) +
                          " bytes, more than this program reads");
    }
    // Both usage_error and input_error exit with Usage (64); only usage_error adds the usage line
    // to the message.
    int usage_error(std::string_view message) { return fail(VerifyExit::Usage, std::string(message), true); }
    int input_error(std::string_view message) { return fail(VerifyExit::Usage, std::string(message)); }
    int fail(VerifyExit exit, const std::string& message, bool with_usage = false);
    int report_failure();
    // A failure to write to standard error is ignored, since there is nowhere left to report it.
    void say(std::string_view text) { (void)platform::write_all(streams_.err, text); }

    ProgramStreams streams_;
    bool json_;
    Output out_;
};

// The message always goes to standard error. If writing the JSON error document fails, the exit
// becomes ReportNotWritten (74) instead of `exit`.
int Program::fail(VerifyExit exit, const std::string& message, bool with_usage) {
    std::string line = "ozra-verify-cli: " + message + "\n";
    if (with_usage) line += kUsage;
    say(line);
    // In JSON, a run that ends without a verdict before any report was written says why
    // on standard output as well.
    if (json_ && !out_.written()) {
        std::string document;
        json::Writer writer(document);
        writer.begin_object();
        writer.plain_key("error");
        writer.string(message);
        writer.plain_key("exit_code");
        writer.u64(static_cast<std::uint64_t>(exit));
        writer.end_object();
        document += '\n';
        out_.write(document);
        if (out_.failure()) return report_failure();
    }
    return static_cast<int>(exit);
}

int Program::report_failure() {
    // Requires out_.failure() to be set, since it is dereferenced here.
    say("ozra-verify-cli: cannot write the report: " + out_.failure()->display() + "; no verdict\n");
    return static_cast<int>(VerifyExit::ReportNotWritten);
}

// An operand's name in messages.
std::string display_operand(const std::string& operand) {
    return operand == kStandardInput ? std::string("(standard input)") : operand;
}

// Reads a whole input named on the command line, at most `limit` bytes.
platform::OsResult<std::string> read_all(platform::FileHandle& file, std::uint64_t limit) {
    std::string bytes;
    std::vector<char> chunk(8192);
    for (;;) {
        const auto got = platform::read_next(file.get(), chunk);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return bytes;
        if (bytes.size() + *got >= limit) return std::unexpected(platform::OsError::from_errno(EFBIG));
        bytes.append(chunk.data(), *got);
    }
}

// The operand opened for reading: standard input for "-" (checked like a named file).
platform::OsResult<platform::FileHandle> open_operand(const std::string& operand, int in) {
    // A named file is opened and checked by open_named_input.
    if (operand != kStandardInput) return platform::open_named_input(operand);
    // Standard input gets the same check as a named file, so that a directory or device is
    // refused.
    if (auto checked = platform::check_named_input(in, "standard input"); !checked) {
        return std::unexpected(checked.error());
    }
    // The handle is given a close-on-exec duplicate rather than `in` itself.
    const int copy = ::fcntl(in, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(platform::OsError::from_errno(errno));
    return platform::FileHandle(copy);
}

// The checks run in this order: a parse error, then --help, which wins over every later check,
// then the transparency options, the operand count and the uses of standard input.
int Program::run(std::span<const std::string_view> args) {
    CommandLine line;
    if (const std::string error = parse(args, line); !error.empty()) return usage_error(error);
    json_ = line.json;
    if (line.help) {
        // Help is always text, even when --json was given.
        json_ = false;
        out_.write(std::string(kUsage) + std::string(kHelp));
        return out_.failure() ? report_failure() : 0;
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
    // An absent --decision-key compares unequal to "-". For example, `- -` counts 2 and is
    // refused.
    const int stdin_operands = (line.operands[0] == kStandardInput) + (line.operands[1] == kStandardInput) +
                               (line.decision_key == kStandardInput);
    if (stdin_operands > 1) {
        return usage_error("standard input (\"-\") can stand for one file only: RECEIPTS, PUBLIC_KEY or the "
                           "--decision-key FILE");
    }
    return verify(line);
}

// On failure the exit code is stored in `exit` and nullopt is returned. Open errors, read errors
// and unparsable key text all end as input errors (64).
std::optional<std::string> Program::read_key(const std::string& operand, std::string_view what, int& exit) {
    const std::string name = display_operand(operand);
    auto file = open_operand(operand, streams_.in);
    std::optional<platform::OsResult<std::string>> bytes;
    if (file) bytes = read_all(*file, kPublicKeyFileLimit);
    if (!file || !*bytes) {
        // `bytes` is only set when the open succeeded, so its error is read only in that case.
        const platform::OsError& error = file ? bytes->error() : file.error();
        exit = input_error("cannot read " + std::string(what) + " file " + name + ": " + error.display());
        return std::nullopt;
    }
    auto key = keys::read_public_key_text(**bytes);
    if (!key) {
        exit = input_error(std::string(what) + " file " + name + ": " + key.error());
        return std::nullopt;
    }
    return std::move(*key);
}

int Program::verify(const CommandLine& line) {
    const std::string& receipts_operand = line.operands[0];
    int exit = 0;
    // Both keys are read and parsed before the receipts file is opened, so a bad key ends the run
    // before any receipt is read.
    auto pinned = read_key(line.operands[1], "public key", exit);
    if (!pinned) return exit;
    std::optional<std::string> decision;
    if (line.decision_key) {
        decision = read_key(*line.decision_key, "decision key", exit);
        if (!decision) return exit;
    }

    const std::string receipts_name = display_operand(receipts_operand);
    auto receipts = open_operand(receipts_operand, streams_.in);
    if (!receipts) return input_error("cannot read receipts file " + receipts_name + ": " + receipts.error().display());

    ReceiptsVerification verification(std::move(*pinned), std::move(decision));
    VerificationReport report(json_ ? VerificationReport::Form::Json : VerificationReport::Form::Text);
    const auto take = [&report](const ReceiptFinding& finding) { report.receipt(finding); };
    // The report is written as it grows, except that nothing is written before the first
    // receipt: a file without any ends as a usage error with nothing else on standard output.
    const auto drain = [&] {
        // Until a receipt has been counted, output stays in the report's buffer; begin() has not
        // run yet either.
        if (verification.receipts() == 0) return;
        // Once a write has failed, Output ignores this write, and the buffer is still cleared.
        out_.write(report.pending());
        report.pending().clear();
    };
    std::vector<char> chunk(kChunkBytes);
    for (;;) {
        const auto got = platform::read_next(receipts->get(), chunk);
        // Findings from the chunks already fed are written out before the run ends as Incomplete
        // (70). If that write fails, the exit is 74 instead.
        if (!got) {
            drain();
            if (out_.failure()) return report_failure();
            return incomplete("cannot read receipts file " + receipts_name + ": " + got.error().display());
        }
        if (*got == 0) break;
        // The chars read are passed on as bytes; `take` receives every finding that this chunk
        // completes.
        verification.feed(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), *got), take);
        drain();
        if (out_.failure()) return report_failure();
        // Checked after each chunk, so reading stops as soon as an overlong line is found.
        if (verification.unread_line()) return unread_line(verification, receipts_name);
    }
    // Findings produced at the end of input also reach the report through `take`.
    verification.finish(take);
    if (verification.unread_line()) return unread_line(verification, receipts_name);
    // Since drain wrote nothing, in JSON the error document is the only thing on standard output.
    if (verification.receipts() == 0) {
        return input_error("receipts file " + receipts_name + " holds no receipt");
    }
    // The closing part of the report is written only after the whole file verified without a read
    // error or an overlong line.
    report.finish(verification);
    drain();
    if (out_.failure()) return report_failure();
    return static_cast<int>(verification.exit_code());
}

// Says so when the run stopped on an exception. Saying it takes memory too: when even that
// fails, a fixed line is written.
int ended_without_verdict(Program& program, ProgramStreams streams, const char* detail) noexcept {
    try {
        std::string message = "internal failure";
        if (detail != nullptr) message += std::string(": ") + detail;
        return program.incomplete(message);
    } catch (...) {
        (void)platform::write_all(streams.err, "ozra-verify-cli: verification did not complete: internal failure\n");
        return static_cast<int>(VerifyExit::Incomplete);
    }
}

}  // namespace

int run_verify_program(std::span<const std::string_view> args, ProgramStreams streams) {
    // Built with the JSON guess, because a parse error is reported before run sets json_ from the
    // parsed options.
    Program program(streams, asks_for_json(args));
    // Nothing the kernel does throws on bad input; what could (running out of memory) ends
    // the run without a verdict rather than an abort.
    try {
        return program.run(args);
    } catch (const std::bad_alloc&) {
        // A bad_alloc is named "out of memory"; any other std::exception is reported with its
        // what() text.
        return ended_without_verdict(program, streams, "out of memory");
    } catch (const std::exception& e) {
        return ended_without_verdict(program, streams, e.what());
    } catch (...) {
        // A thrown value that is not a std::exception gets no detail.
        return ended_without_verdict(program, streams, nullptr);
    }
}

}  // namespace ozra::evidence
