#include "crypto/sha2.hpp"

#include <openssl/sha.h>

namespace ozra::crypto {

std::vector<std::uint8_t> sha2_digest(Sha2 which, std::span<const std::uint8_t> bytes) {
    switch (which) {
        case Sha2::Sha256: {
            std::vector<std::uint8_t> out(SHA256_DIGEST_LENGTH);
            SHA256(bytes.data(), bytes.size(), out.data());
            return out;
        }
        case Sha2::Sha384: {
            std::vector<std::uint8_t> out(SHA384_DIGEST_LENGTH);
            SHA384(bytes.data(), bytes.size(), out.data());
            return out;
        }
        case Sha2::Sha512: break;
    }
    std::vector<std::uint8_t> out(SHA512_DIGEST_LENGTH);
    SHA512(bytes.data(), bytes.size(), out.data());
    return out;
}

}  // namespace ozra::crypto
