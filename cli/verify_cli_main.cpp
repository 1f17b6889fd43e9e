// ozra-verify-cli: verifies an evidence bundle's receipts against the operator public key
// the auditor pins, with no Python and none of the project's libraries installed. The
// program is the kernel's (evidence/verify_program.hpp); this file is the process around
// it: its standard streams and its exit.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "evidence/receipts_verification.hpp"
#include "evidence/verify_program.hpp"
#include "platform/file_handle.hpp"

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0 || errno != EBADF; }

// A closed standard input or error is held by /dev/null, so that no file the program
// opens takes its number (and "-" or a message lands where it must).
void hold_closed(int fd) {
    if (is_open(fd)) return;
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) ::close(null);
}

}  // namespace

int main(int argc, char** argv) {
    using ozra::evidence::VerifyExit;
    hold_closed(STDIN_FILENO);
    hold_closed(STDERR_FILENO);
    // A reader that went away is a report not written, said as such, not a silent signal.
    ::signal(SIGPIPE, SIG_IGN);
    // The program is linked statically: the OpenSSL configuration of the auditor's machine
    // may name provider modules it cannot load (and with its diagnostics on, that fails every
    // digest). Its verdicts need only the built-in algorithms, so no configuration is read.
    (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    if (!is_open(STDOUT_FILENO)) {
        (void)ozra::platform::write_all(STDERR_FILENO,
                                        "ozra-verify-cli: cannot write the report: standard output is closed; no "
                                        "verdict\n");
        return static_cast<int>(VerifyExit::ReportNotWritten);
    }
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int exit = ozra::evidence::run_verify_program(args, {});
    // A verdict stands only once its report is out: closing is the last chance to hear that
    // it was not.
    const bool verdict = exit == 0 || exit == 1 || exit == 2;
    if (verdict && ::close(STDOUT_FILENO) != 0 && errno != EINTR) {
        (void)ozra::platform::write_all(STDERR_FILENO, "ozra-verify-cli: cannot write the report: " +
                                                           ozra::platform::OsError::from_errno(errno).display() +
                                                           "; no verdict\n");
        return static_cast<int>(VerifyExit::ReportNotWritten);
    }
    return exit;
}
