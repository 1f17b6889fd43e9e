// libFuzzer harness: any bytes as a process input, and every input that reads through the
// whole classification step (facts, taxonomy, fine action, typed fields, metrics); the
// same bytes as signal hints with a host through the hint classification.
#include <cstddef>
#include <cstdint>
#include <span>

#include "classify/hint_classification.hpp"
#include "classify/taxonomy_hash.hpp"
#include "json/record.hpp"
#include "pipeline/classified_action.hpp"
#include "pipeline/process_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto input = ozra::pipeline::read_process_input_json(bytes)) {
        (void)ozra::pipeline::classify_action(std::move(*input));
    }
    if (auto hints = ozra::json::read_bytes<ozra::records::SignalHints>(bytes)) {
        (void)ozra::classify::classify_signal_hints(*hints, std::string(reinterpret_cast<const char*>(data), size),
                                                    ozra::classify::builtin_taxonomy().classes());
    }
    return 0;
}
