/*
 * Wraps the exclusion-aware canonical writer and turns its failure into a panic rather than an
 * error.
 */
#include "protocol/hash_region.hpp"

#include <utility>

namespace ozra::protocol {

std::string hash_region_bytes(const json::Value& value) {
    auto bytes = json::canonical_bytes_excluding(value, json::kHashRegionExcludedKeys);
    if (!bytes) panic("plat value canonicalizes");
    return std::move(*bytes);
}

}  // namespace ozra::protocol
