#include "evidence/verify_script.hpp"

#include <string_view>

namespace ozra::evidence {
namespace {

// The script locates its own folder without consulting CDPATH (which would send `cd` to
// another folder of the same name) and quotes every path, so a bundle unpacked under a
// name with blanks or glob characters still verifies.
constexpr std::string_view kHead =
    "#!/bin/sh\n"
    "# Offline ActionReceipt bundle verifier \u2014 runs the standalone verifier\n"
    "# binary against the bundled receipts and pinned public key. ZERO ozra\n"
    "# install required. Exit code: 0 valid / 1 invalid / 2 wrong-alg-or-hash\n"
    "# / 64 usage.\n"
    "set -eu\n"
    "DIR=$(CDPATH='' cd -- \"$(dirname -- \"$0\")\" && pwd)\n";

constexpr std::string_view kIncludedVerifier = "VERIFIER=\"$DIR/ozra-verify-cli\"\n";

constexpr std::string_view kResolveVerifier =
    "if [ -x \"$DIR/ozra-verify-cli\" ]; then\n"
    "  VERIFIER=\"$DIR/ozra-verify-cli\"\n"
    "elif command -v ozra-verify-cli >/dev/null 2>&1; then\n"
    "  VERIFIER=ozra-verify-cli\n"
    "else\n"
    "  echo \"ozra-verify-cli not found: install the released verifier or place it next to this script\" >&2\n"
    "  exit 64\n"
    "fi\n";

}  // namespace

std::string render_verify_script(const VerifyScriptFlags& flags) {
    std::string out(kHead);
    out += flags.verifier_included ? kIncludedVerifier : kResolveVerifier;
    out += "exec \"$VERIFIER\" \\\n";
    // One option per bundled checkpoint, in epoch order (a glob would sort checkpoint.10
    // before checkpoint.2 and pick up any other checkpoint.* file).
    if (flags.checkpoint_count == 1) {
        out += "  --checkpoint \"$DIR/checkpoint\" \\\n";
    } else {
        for (std::size_t k = 0; k < flags.checkpoint_count; ++k) {
            out += "  --checkpoint \"$DIR/checkpoint." + std::to_string(k) + "\" \\\n";
        }
    }
    if (flags.has_log_key) out += "  --log-key \"$DIR/log_public_key\" \\\n";
    if (flags.has_witness_keys) out += "  --witness-keys \"$DIR/witness_keys\" \\\n";
    out += "\"$DIR/receipts.jsonl\" \\\n";
    out += "\"$DIR/public_key\"\n";
    return out;
}

}  // namespace ozra::evidence
