#pragma once
// The short fingerprint people see for a signing key: "ozra:" and the first 16 bytes of
// the BLAKE3 digest of the 32 raw public-key bytes, as 32 lowercase hex digits.
#include <cstdint>
#include <span>
#include <string>

namespace ozra::keys {

std::string signer_fingerprint_of(std::span<const std::uint8_t, 32> public_key);

}  // namespace ozra::keys
