#pragma once
// README.txt of an evidence bundle: how to verify it, its files and the verifier's exit
// codes.
#include <cstdint>
#include <string>

namespace ozra::evidence {

std::string render_bundle_readme(std::uint64_t receipt_count, bool verifier_included, bool has_checkpoints);

}  // namespace ozra::evidence
