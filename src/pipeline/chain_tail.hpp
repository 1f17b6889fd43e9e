#pragma once
// A chain's final bytes as a read found them: from the start of the last complete line read
// (the file's start when none was) to the length read, a last piece without a line feed
// included, kept by their BLAKE3 beside that length (in a chain index, in the project's
// operator keys). A length alone does not stand for the bytes it was read from: a chain
// whose torn last piece a line of the same length replaced, one put back from a copy, or one
// regrown to that length holds other bytes at the same length. The final bytes, read again
// and compared before a kept length or a kept read is believed, tell such a chain from the
// one read, for one short read: a line is at most 64 MiB (chain_line_bounds.hpp), and a few
// hundred bytes as a rule.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "platform/file_handle.hpp"

namespace ozra::pipeline {

struct ChainTail {
    std::uint64_t start = 0;
    std::string blake3;  // of the bytes from `start` to the length read, 64 lowercase hex digits
};

// The tail whose bytes, from `start` on, are `bytes`.
ChainTail chain_tail(std::uint64_t start, std::string_view bytes);

// Whether the file's bytes from tail.start to `end` are still the ones its digest names: read
// again a piece at a time, in bounded memory. False when the file is shorter by then, or
// cannot be read.
bool tail_holds(int fd, const ChainTail& tail, std::uint64_t end);

// The same for the chain file `name` of the chains folder, opened without following a link.
bool tail_holds_at(const platform::Folder& chains, const std::string& name, const ChainTail& tail, std::uint64_t end);

// Whether a kept tail can stand for `end` bytes: it starts within them and has a digest.
bool tail_fits(const ChainTail& tail, std::uint64_t end);

}  // namespace ozra::pipeline

namespace ozra::json {

template <>
inline constexpr auto schema<pipeline::ChainTail> =
    record<pipeline::ChainTail>("ChainTail", required("start", &pipeline::ChainTail::start),
                                required("blake3", &pipeline::ChainTail::blake3))
        .refuse_unknown_keys();

}  // namespace ozra::json
