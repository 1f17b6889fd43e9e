/*
 * Builds a bundle's README text from fixed English blocks and a table of file rows. The receipt
 * count goes into the opening paragraph. The verifier row's wording depends on whether the
 * verifier program is included. The transparency section and its notes appear only when there are
 * checkpoints, and the exit-code section always ends the text.
 */
#include "evidence/bundle_readme.hpp"

#include <string_view>

namespace ozra::evidence {
namespace {

// A file's row: the name padded to 22 characters, one space, the description.
void row(std::string& out, std::string_view name, std::string_view description) {
    out += name;
    // Each name passed here is at most 22 bytes, so at least one space follows it and the
    // description starts after 23 characters; "public_key" (10 bytes) gets 13 spaces.
    out.append(22 - name.size() + 1, ' ');
    out += description;
    out += '\n';
}

// Appended only inside the transparency section, so the attachments row and these notes appear
// only when checkpoints are present.
constexpr std::string_view kTransparencyNotes =
    "attachments/              counterparty proof attachments (a DISTINCT evidence class)\n"
    "\n"
    "When these are present, VERIFY.sh additionally checks each receipt's\n"
    "RFC-6962 inclusion proof (carried in the receipt's `transparency[]`\n"
    "field, OUTSIDE signed content) against the signed checkpoint. The\n"
    "files are pinned in this bundle, not fetched, so the check is offline.\n"
    "They are strictly additive: a bundle with no transparency files still\n"
    "verifies on the receipt signatures alone.\n"
    "\n"
    "Counterparty attachments under attachments/ are NOT part of the receipt\n"
    "chain or the transparency log. An attachment binds to a specific\n"
    "receipt only when the counterparty payload's metadata carries that\n"
    "receipt's `ozra_action_hash`; otherwise it is org-level context.\n"
    "Attachments are verbatim counterparty payloads and may contain\n"
    "personal data (names, emails, billing details); handle this bundle\n"
    "under the same access controls as the underlying records.\n";

constexpr std::string_view kExitCodes =
    "\n"
    "EXIT CODES\n"
    "----------\n"
    "0   valid                    every receipt verifies; the chain is intact\n"
    "1   invalid                  tamper / bad signature / broken chain link\n"
    "2   wrong algorithm or hash  foreign/older alg, unsupported version, hash mismatch\n"
    "64  usage                    bad arguments or unreadable inputs\n"
    "\n"
    "The verifier re-derives each receipt's content hash (BLAKE3 over RFC-8785\n"
    "canonical bytes), checks the operator Ed25519 signature (verify_strict)\n"
    "under its domain tag, walks the cross-receipt chain, and fails CLOSED on\n"
    "any problem \u2014 naming the receipt and field that broke.\n";

}  // namespace

std::string render_bundle_readme(std::uint64_t receipt_count, bool verifier_included, bool has_checkpoints) {
    // The count is joined into the sentence by std::string's operator+, so 3 receipts read "record
    // of 3 agent" followed by "action receipt(s)." on the next line.
    std::string out =
        "OZRA Evidence Bundle\n"
        "====================\n"
        "\n"
        "This directory is a self-contained, offline-verifiable record of " +
        std::to_string(receipt_count) +
        " agent\n"
        "action receipt(s). To verify with ZERO ozra install:\n"
        "\n"
        "./VERIFY.sh\n"
        "\n"
        "or run the standalone verifier directly for machine-readable output:\n"
        "\n"
        "./ozra-verify-cli --json receipts.jsonl public_key\n"
        "\n"
        "CONTENTS\n"
        "--------\n";
    row(out, "receipts.jsonl", "the chained ActionReceipts, one JSON object per line");
    row(out, "public_key", "the operator's base64 Ed25519 public key (trust anchor)");
    row(out, "signature", "optional detached signature over receipts.jsonl");
    // Only this row changes with verifier_included; the ./ozra-verify-cli command above is printed
    // either way.
    row(out, "ozra-verify-cli",
        verifier_included ? "the standalone verifier binary (vendored)"
                          : "NOT vendored \u2014 VERIFY.sh resolves the released ozra-verify-cli");
    row(out, "VERIFY.sh", "the entry-point script (runs the verifier)");
    if (has_checkpoints) {
        out += "\nTRANSPARENCY FILES (optional, additive)\n";
        // 39 dashes underline the 39-character heading just written.
        out.append(39, '-');
        out += '\n';
        row(out, "checkpoint", "signed transparency-log checkpoint note(s) over the log");
        // A continuation line for the checkpoint row, indented by 25 spaces, two more than the 23
        // characters that precede a row's description.
        out.append(25, ' ');
        out += "root; `checkpoint.N` when the bundle spans several epochs\n";
        row(out, "log_public_key", "pinned log public key \u2014 the checkpoint signature trust anchor");
        row(out, "witness_keys", "pinned witness public keys (one per line) for cosignatures");
        row(out, "rekor_proof.json", "Rekor inclusion proof (full proof, verifies offline)");
        // render_bundle_readme is given no proof names, so the timestamp proofs are described by a
        // pattern rather than listed.
        row(out, "*.ots", "OpenTimestamps proofs over the checkpoint");
        out += kTransparencyNotes;
    }
    // Appended on every path, after the transparency section when there is one.
    out += kExitCodes;
    return out;
}

}  // namespace ozra::evidence
