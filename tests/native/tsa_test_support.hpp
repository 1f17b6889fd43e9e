#pragma once
// Tokens minted by tests/tools/make_tsa_fixtures.py (a local PKI, asn1crypto, the
// cryptography package and `openssl ts -reply`), read from tests/native/fixtures/tsa/.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/base64.hpp"
#include "protocol/tsa_roots.hpp"
#include "records/time_anchor.hpp"

namespace tsa_fixtures {

inline std::string path(const std::string& name) {
    return std::string(OZRA_SOURCE_DIR) + "/tests/native/fixtures/tsa/" + name;
}

inline std::vector<std::uint8_t> bytes(const std::string& name) {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string text(const std::string& name) {
    auto b = bytes(name);
    return {b.begin(), b.end()};
}

// The hash every fixture token stamps (SHA-256 of its 32 raw bytes is the imprint).
inline const std::string& anchored_hash() {
    static const std::string hash = text("anchored_hash.txt");
    return hash;
}

inline ozra::records::TimeAnchor anchor(const std::vector<std::uint8_t>& token) {
    return {"rfc3161", ozra::crypto::base64_encode(token), "Ozra Test TSA", anchored_hash()};
}

// The local roots in place of the pinned ones: root A (RSA) and root B (ECDSA P-384).
inline std::vector<std::vector<std::uint8_t>> local_roots() { return {bytes("root_a.der"), bytes("root_b.der")}; }

}  // namespace tsa_fixtures
