// The process family's main road: `process` runs one agent action through the whole
// system and returns the outcome JSON.
#include "entries.hpp"
#include "pipeline/process.hpp"
#include "result.hpp"

namespace ozra::py {

Outcome<Ref> process_entry(const Args& args) {
    auto output = pipeline::process(args.bytes(0), args.str(1));
    if (!output) {
        pipeline::ProcessFailure& f = output.error();
        return fail(f.input_parse ? Exc::OzraCanonicalizeError : Exc::OzraError, std::move(f.message));
    }
    return to_bytes(*output);
}

}  // namespace ozra::py
