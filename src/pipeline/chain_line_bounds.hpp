#pragma once
// What one line of a session chain may hold, for every reader to read it: at most 64 MiB
// (the receipt's compact JSON, its line feed not counted), the longest line the verifier
// program reads (ReceiptsVerification::kMaxLineBytes) and the decision-key check reads
// (chain_operator_keys.hpp); and at most 1048576 JSON values in the receipt's algorithm,
// content and signatures, the part of a line the decision-key check builds, each value some
// 100 bytes once built wherever it stands (a line of 64 MiB of small values could otherwise
// take gigabytes). Values are counted as json::value_count_bound counts them: one for each
// array, object, string, number, true, false and null, a container once whatever it holds.
//
// The writers check the line they are about to append against both bounds before they write
// anything, and the decision-key check reads a line within them, so that every line the
// module appends is one its readers read.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "evidence/receipts_verification.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::pipeline {

inline constexpr std::size_t kMaxChainLineBytes = evidence::ReceiptsVerification::kMaxLineBytes;
inline constexpr std::size_t kMaxChainLineValues = std::size_t{1} << 20;

// How many values a receipt's text holds outside its transparency proofs (which nothing
// signs, and which the decision-key check skips without building them): every top-level
// member but "transparency". From where the text stops walking as an object, the rest counts
// whole, since a read builds what it holds up to its fault.
std::size_t chain_line_values(std::string_view receipt_text);

// The chain line of `receipt` (its compact JSON and a line feed); or, when it is past a bound,
// the refusal: "the receipt would be a chain line of N bytes, more than the 67108864 (64 MiB)
// …" or "the receipt would be a chain line whose content and signatures hold N JSON values
// …, more than the 1048576 …". Each writer puts its own prefix in front.
std::expected<std::string, std::string> chain_line(const records::ActionReceipt& receipt);

}  // namespace ozra::pipeline
