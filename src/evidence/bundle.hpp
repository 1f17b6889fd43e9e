#pragma once
// An evidence bundle: a set of chained receipts packaged with the operator's key, a
// verifier script, a README and the caller's optional proofs into one deterministic ustar
// archive that can be verified offline.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/affidavit.hpp"
#include "evidence/bundle_names.hpp"

namespace ozra::evidence {

// Everything but the receipts. Empty lists mean "none".
struct BundleRequest {
    std::string_view operator_public_key;                         // written trimmed, never decoded
    std::optional<std::span<const std::uint8_t>> verifier;       // an ozra-verify-cli program to include
    std::vector<std::string> checkpoints;                         // in epoch order
    std::optional<std::string_view> log_public_key;
    std::vector<std::string> witness_keys;
    std::optional<std::string_view> rekor_proof;
    std::vector<NamedFile> timestamp_proofs;
    std::vector<NamedFile> attachments;
    std::optional<AffidavitInfo> affidavit;
    std::optional<std::string_view> compliance_report;
};

struct BundleFailure {
    enum class Kind {
        Input,   // the caller's input is unusable; nothing was written
        System,  // a file-system step failed
    };
    Kind kind;
    std::string message;
};

// The archive's bytes. Receipts are read from `receipts_jsonl` (one per line) and the
// inputs checked before anything touches the file system; the files are then staged in a
// private scratch folder under the temporary directory, which is removed on every path.
std::expected<std::string, BundleFailure> assemble_evidence_bundle(std::string_view receipts_jsonl,
                                                                   const BundleRequest& request);

}  // namespace ozra::evidence
