#pragma once
// A file that holds one Ed25519 public key as text: the operator key an auditor pins (a
// bundle's `public_key`), the decision key they are given, and a project's decision.pub.
#include <expected>
#include <string>
#include <string_view>

namespace ozra::keys {

// The key as the strict, padded base64 text of its 32 bytes, which is how receipts carry
// it, so that a signature entry's key compares with it byte for byte. White space around
// the text (a final line feed included) is ignored; anything else that is not exactly one
// base64 Ed25519 public key is refused with a one-line reason.
std::expected<std::string, std::string> read_public_key_text(std::string_view file_text);

// Whether `text` is exactly such a key: the strict, padded base64 of 32 bytes, 44
// characters, nothing around it.
bool is_public_key_text(std::string_view text);

}  // namespace ozra::keys
