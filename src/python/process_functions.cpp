// The process family's main road: `process` runs one agent action through the whole
// system and returns the outcome JSON.
#include "call_failure.hpp"
#include "entries.hpp"
#include "pipeline/process.hpp"
#include "result.hpp"

namespace ozra::py {

Outcome<Ref> process_entry(const Args& args) {
    auto output = pipeline::process(args.bytes(0), args.str(1));
    if (!output) return call_failure(std::move(output.error()));
    return to_bytes(*output);
}

}  // namespace ozra::py
