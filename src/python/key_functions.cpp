// The Python key functions: handles from a seed, from OS randomness and from a key file,
// and the project's identity.
#include <string>

#include "entries.hpp"
#include "key_handle.hpp"
#include "keys/identity_mint.hpp"
#include "keys/key_file.hpp"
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

Outcome<Ref> load_key_entry(const Args& args) {
    // The caller named this path: a symbolic link there is followed (to a regular file).
    auto signer = keys::load_key_file(std::string(args.str(0)), std::nullopt, platform::FinalLink::Follow);
    if (!signer) return fail(Exc::OzraError, "load_key: operator identity error: " + signer.error().display());
    return checked(make_key_handle(std::move(*signer)));
}

Outcome<Ref> init_identity_entry(const Args& args) {
    auto public_key = keys::init_identity(args.str(0));
    if (!public_key) return fail(Exc::OzraError, public_key.error().display());
    return to_str(*public_key);
}

}  // namespace ozra::py
