#pragma once
// The names under which a caller's timestamp proofs and attachments enter a bundle, and
// the names a bundle refuses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ozra::evidence {

// A caller's file: the name as given and its bytes.
struct NamedFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// The last "/"-separated component of `given`; "attachment" when that component is empty,
// "." or ".." ("dir/sub/proof.ots" -> "proof.ots", "../../etc/passwd" -> "passwd",
// "dir/" -> "attachment").
std::string bundle_file_name(std::string_view given);

// Why the proofs and attachments cannot form a bundle, or nothing. Refused: a file name
// holding NUL; a proof named like a file the bundle generates (ASCII case ignored, as
// extraction on case-insensitive systems would merge them), whether or not this bundle
// holds it; two proofs, or two attachments, of the same name ignoring ASCII case; an
// entry name longer than the archive's 100-byte name field.
std::optional<std::string> refuse_bundle_names(const std::vector<NamedFile>& proofs,
                                               const std::vector<NamedFile>& attachments);

}  // namespace ozra::evidence
