#pragma once
// VERIFY.sh: the POSIX shell script of an evidence bundle that runs the standalone
// verifier on the bundled receipts and pinned key, and passes its exit status on.
#include <cstddef>
#include <string>

namespace ozra::evidence {

struct VerifyScriptFlags {
    bool verifier_included = false;    // the bundle holds ozra-verify-cli
    std::size_t checkpoint_count = 0;  // 1: "checkpoint"; more: "checkpoint.0" ... in epoch order
    bool has_log_key = false;          // the bundle holds log_public_key
    bool has_witness_keys = false;     // the bundle holds witness_keys
};

std::string render_verify_script(const VerifyScriptFlags& flags);

}  // namespace ozra::evidence
