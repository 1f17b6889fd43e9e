// The verifier program over descriptors: a read error in the middle of the receipts file
// ends the run without a verdict (made to fail at the system call through a fault point).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/verify_program.hpp"
#include "platform/fault_points.hpp"

namespace {

namespace fault = ozra::platform::fault;

// An in-memory file holding `bytes`; closed by the test.
int memory_file(std::string_view bytes) {
    const int fd = ::memfd_create("verify-program-test", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string contents(int fd) {
    std::string out(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    EXPECT_EQ(::pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    return out;
}

struct ProgramRun {
    int exit;
    std::string out;
    std::string err;
};

// A receipts file of the fuzz corpus (the public key, a NUL, the receipts) through the
// program, with a read failing at the system call from the `failing_read`th read on (0: none).
ProgramRun run_program(bool json, int failing_read) {
    std::ifstream file(OZRA_SOURCE_DIR "/tests/fuzz/corpus/verify_cli/0d91cc3663ded7bbbf61257df7feb4ae49f38254",
                       std::ios::binary);
    const std::string input((std::istreambuf_iterator<char>(file)), {});
    const std::size_t nul = input.find('\0');
    EXPECT_NE(nul, std::string::npos);
    const int key = memory_file(std::string_view(input).substr(0, nul));
    const int receipts = memory_file(std::string_view(input).substr(nul + 1));
    const int out = memory_file({});
    const int err = memory_file({});
    const std::string key_path = "/proc/self/fd/" + std::to_string(key);
    std::vector<std::string_view> args;
    if (json) args.emplace_back("--json");
    args.emplace_back("-");
    args.emplace_back(key_path);
    if (failing_read > 0) fault::arm_error(fault::Op::Read, EIO, failing_read);
    const int exit = ozra::evidence::run_verify_program(args, {receipts, out, err});
    fault::disarm();
    ProgramRun done{exit, contents(out), contents(err)};
    for (const int fd : {key, receipts, out, err}) ::close(fd);
    return done;
}

TEST(VerifyProgram, ReadsTheCorpusFileToAVerdict) {
    const ProgramRun done = run_program(false, 0);
    EXPECT_EQ(done.exit, 0) << done.err;
    EXPECT_TRUE(done.out.ends_with("exit 0 (valid)\n")) << done.out;
}

// Reads: the key file's bytes and its end, then the receipts' bytes and their end.
TEST(VerifyProgram, AReadErrorAfterTheFirstChunkIsNoVerdict) {
    const ProgramRun done = run_program(false, 4);
    EXPECT_EQ(done.exit, 70);
    EXPECT_TRUE(done.out.starts_with("line 1: Valid L0\n")) << done.out;
    EXPECT_EQ(done.out.find("summary"), std::string::npos);
    EXPECT_EQ(done.err,
              "ozra-verify-cli: verification did not complete: cannot read receipts file (standard input): "
              "Input/output error (os error 5)\n");
}

TEST(VerifyProgram, AReadErrorBeforeAnyReportIsSaidInJson) {
    const ProgramRun done = run_program(true, 3);
    EXPECT_EQ(done.exit, 70);
    EXPECT_EQ(done.out,
              "{\"error\":\"verification did not complete: cannot read receipts file (standard input): "
              "Input/output error (os error 5)\",\"exit_code\":70}\n");
}

TEST(VerifyProgram, AReadErrorOfTheKeyFileIsAnUnreadableInput) {
    const ProgramRun done = run_program(false, 1);
    EXPECT_EQ(done.exit, 64);
    EXPECT_TRUE(done.err.starts_with("ozra-verify-cli: cannot read public key file /proc/self/fd/")) << done.err;
    EXPECT_TRUE(done.out.empty());
}

}  // namespace
