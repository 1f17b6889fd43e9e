#pragma once
// The standalone verifier program (ozra-verify-cli): its command line, the reading of the
// two input files, the report and the exit code, over descriptors the caller gives, so
// that the program's main is only the process around it.
#include <span>
#include <string_view>

namespace ozra::evidence {

struct ProgramStreams {
    int in = 0;   // standard input, read for an operand "-"
    int out = 1;  // the report
    int err = 2;  // one line per refusal or failure
};

// Runs the program on `args` (the arguments after the program's name) and gives its exit
// code (VerifyExit). Never throws: running out of memory ends the run as Incomplete.
int run_verify_program(std::span<const std::string_view> args, ProgramStreams streams);

}  // namespace ozra::evidence
