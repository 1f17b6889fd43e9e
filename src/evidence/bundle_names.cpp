/*
 * Reduces each caller-supplied proof or attachment name to its last path component and checks both
 * lists before they become archive entries. refuse_bundle_names runs refuse_list over the proofs
 * first, at the archive root and against the generated names. It then runs it over the attachments
 * under attachments/ and returns the first refusal message it finds. Names are compared in ASCII
 * lower case, and each list keeps its own vector of earlier names so that a duplicate can be
 * reported by its index.
 */
#include "evidence/bundle_names.hpp"
#include "platform/ascii_case.hpp"

#include <algorithm>
#include <array>

namespace ozra::evidence {
namespace {

// Entry names include the folder prefix, so an attachment's own name may be at most 88 bytes once
// "attachments/" (12 bytes) is prepended.
constexpr std::size_t kMaxEntryName = 100;  // the ustar name field
constexpr std::string_view kAttachmentsFolder = "attachments/";

// Every file name a bundle generates, lower case.
constexpr std::array<std::string_view, 13> kGeneratedNames = {
    "receipts.jsonl", "public_key",     "ozra-verify-cli", "checkpoint", "log_public_key",
    "witness_keys",   "rekor_proof.json", "attachments",   "signature",  "affidavit.md",
    "compliance_report.json", "verify.sh", "readme.txt"};

bool is_generated_name(const std::string& lower) {
    if (std::find(kGeneratedNames.begin(), kGeneratedNames.end(), lower) != kGeneratedNames.end()) return true;
    constexpr std::string_view numbered = "checkpoint.";
    // Matches "checkpoint." followed by one or more digits, e.g. "checkpoint.3" or
    // "checkpoint.007"; a bare "checkpoint." or "checkpoint.3a" is not reserved.
    if (!lower.starts_with(numbered) || lower.size() == numbered.size()) return false;
    return std::all_of(lower.begin() + static_cast<std::ptrdiff_t>(numbered.size()), lower.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> refuse_list(std::string_view argument, const std::vector<NamedFile>& files,
                                       std::string_view folder, bool refuse_generated) {
    std::vector<std::string> seen;  // lower-cased names, by index
    seen.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The checks run on the reduced name that enters the archive, so "a/proof.ots" and
        // "b/PROOF.ots" collide.
        const std::string name = bundle_file_name(files[i].name);
        const std::string at = std::string(argument) + "[" + std::to_string(i) + "]: ";
        if (name.find('\0') != std::string::npos) return at + "file name contains a NUL character";
        std::string lower = platform::ascii_lower(name);
        if (refuse_generated && is_generated_name(lower)) {
            return at + "file name `" + name + "` is reserved for a bundle file";
        }
        // The search is linear over earlier names, and the index reported is that of the earlier
        // file with the same lower-cased name.
        if (const auto earlier = std::find(seen.begin(), seen.end(), lower); earlier != seen.end()) {
            return at + "file name `" + name + "` is already used by " + std::string(argument) + "[" +
                   std::to_string(earlier - seen.begin()) + "]";
        }
        const std::string entry = std::string(folder) + name;
        if (entry.size() > kMaxEntryName) return at + "entry name `" + entry + "` is longer than 100 bytes";
        seen.push_back(std::move(lower));
    }
    return std::nullopt;
}

}  // namespace

std::string bundle_file_name(std::string_view given) {
    const std::size_t slash = given.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? given : given.substr(slash + 1);
    // These components would name a folder or its parent, so they become a fixed name, which then
    // takes part in the duplicate check like any other.
    if (last.empty() || last == "." || last == "..") return "attachment";
    return std::string(last);
}

std::optional<std::string> refuse_bundle_names(const std::vector<NamedFile>& proofs,
                                               const std::vector<NamedFile>& attachments) {
    // Attachments are not checked against generated names because their entry names carry the
    // attachments/ prefix and so cannot equal a root file's.
    if (auto refused = refuse_list("ots_proofs", proofs, "", true)) return refused;
    return refuse_list("attachments", attachments, kAttachmentsFolder, false);
}

}  // namespace ozra::evidence
