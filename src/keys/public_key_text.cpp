/*
 * Parses and checks the text form of an Ed25519 public key. read_public_key_text trims surrounding
 * white space and demands 32 base64-decoded bytes. is_public_key_text accepts only the exact
 * 44-character form with nothing around it.
 */
#include "keys/public_key_text.hpp"

#include "crypto/base64.hpp"
#include "platform/white_space.hpp"

namespace ozra::keys {

std::expected<std::string, std::string> read_public_key_text(std::string_view file_text) {
    const std::string_view text = platform::trim_unicode_white_space(file_text);
    if (text.empty()) return std::unexpected(std::string("the public key file holds no key"));
    const auto bytes = crypto::base64_decode(text);
    if (!bytes) return std::unexpected(std::string("the public key is not base64 text"));
    if (bytes->size() != 32) {
        return std::unexpected("the public key is " + std::to_string(bytes->size()) +
                               " bytes long, not the 32 bytes of an Ed25519 public key");
    }
    // The trimmed text is returned, not the decoded bytes re-encoded.
    return std::string(text);
}

bool is_public_key_text(std::string_view text) {
    // 32 bytes need 11 base64 groups of 4, which makes 44 characters.
    constexpr std::size_t kKeyChars = 44;  // 32 bytes: 43 digits and one padding character
    if (text.size() != kKeyChars) return false;
    const auto bytes = crypto::base64_decode(text);
    return bytes && bytes->size() == 32;
}

}  // namespace ozra::keys
