/*
 * Checks that a chain file's final bytes are still the ones a kept tail names. A tail is built
 * from a start offset and the BLAKE3 of the bytes read. It is checked for fit against a length,
 * then re-read from its start in fixed pieces and hashed again.
 */
#include "pipeline/chain_tail.hpp"

#include <fcntl.h>

#include <algorithm>
#include <span>
#include <vector>

#include "crypto/blake3_digest.hpp"

namespace ozra::pipeline {
namespace {

constexpr std::uint64_t kPiece = std::uint64_t{1} << 16;

}  // namespace

ChainTail chain_tail(std::uint64_t start, std::string_view bytes) { return {start, crypto::blake3_hex(bytes)}; }

bool tail_fits(const ChainTail& tail, std::uint64_t end) {
    // A BLAKE3 digest written in hex is 64 characters long, so any other size cannot be compared.
    return tail.start <= end && tail.blake3.size() == 64;
}

bool tail_holds(int fd, const ChainTail& tail, std::uint64_t end) {
    if (!tail_fits(tail, end)) return false;
    crypto::Blake3 hash;
    std::vector<char> piece(static_cast<std::size_t>(std::min(kPiece, end - tail.start)));
    for (std::uint64_t at = tail.start; at < end;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), end - at));
        auto got = platform::read_at(fd, at, std::span(piece).first(want));
        // A zero-byte read before `end` means the file is now shorter than the kept length, so the
        // tail cannot hold.
        if (!got || *got == 0) return false;
        hash.update(std::string_view(piece.data(), *got));
        at += *got;
    }
    return crypto::to_hex(hash.finalize()) == tail.blake3;
}

bool tail_holds_at(const platform::Folder& chains, const std::string& name, const ChainTail& tail,
                   std::uint64_t end) {
    if (!tail_fits(tail, end)) return false;
    auto file = platform::open_regular_file_at(chains, name, O_RDONLY);
    return file && tail_holds(file->file.get(), tail, end);
}

}  // namespace ozra::pipeline
