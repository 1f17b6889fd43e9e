#pragma once
// The operator public key an auditor pins: the text of a bundle's `public_key` file.
#include <expected>
#include <string>
#include <string_view>

namespace ozra::evidence {

// The key as the strict, padded base64 text of its 32 bytes, which is how receipts carry
// it, so that a signature entry's key compares with it byte for byte. White space around
// the text (a final line feed included) is ignored; anything else that is not exactly one
// base64 Ed25519 public key is refused with a one-line reason.
std::expected<std::string, std::string> read_pinned_key(std::string_view file_text);

}  // namespace ozra::evidence
