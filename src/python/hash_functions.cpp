// Hashing functions of the module.
#include "crypto/blake3_digest.hpp"
#include "entries.hpp"
#include "result.hpp"

namespace ozra::py {

Outcome<Ref> blake3_hash_entry(const Args& args) {
    return to_str(crypto::to_hex(crypto::blake3(args.bytes(0))));
}

}  // namespace ozra::py
