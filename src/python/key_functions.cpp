// The Python key functions: handles from a seed, from OS randomness and from a key file.
#include "entries.hpp"
#include "key_handle.hpp"
#include "result.hpp"

namespace ozra::py {

Outcome<Ref> key_from_seed_entry(const Args& args) {
    const Bytes seed = args.bytes(0);
    if (seed.size() != 32) {
        return fail(Exc::ValueError, "seed must be exactly 32 bytes, got " + std::to_string(seed.size()));
    }
    return checked(make_key_handle(keys::identity_key_from_seed(seed.first<32>())));
}

Outcome<Ref> generate_key_entry(const Args&) { return checked(make_key_handle(keys::generate_identity_key())); }

}  // namespace ozra::py
