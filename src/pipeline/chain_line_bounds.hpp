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

// What process_suspend's link adds at most to the pending receipt that `process` signs for an
// action it sends to a human, when the host parks the action as that receipt holds it (its
// fields as signed, "reclassify": false). `process` keeps a pending line this far inside each
// bound, so that the action it queues a ticket for can always be parked.
//
// Values: the link adds its session id, seq, previous hash and kind (4), and its suspension
// block (resume token hash, context reference of 3, policy of 3, approval terms of 4, each
// object 1: 15, and 1 more for a tool version hash); classifying the action again may add a
// fact or two to its `ert`. At most 20 were measured; 64 leaves room for the rest.
//
// Bytes: besides the caller's texts, the link adds some 600 bytes: 609 at most were measured
// (seq 10, 1-character rule id and session id, empty sla and tool version hash, "langgraph",
// "auto_approve", an empty captured_at in the pending receipt), 627 with a seq of 20 digits.
// The caller's texts add what JSON writes of them (escapes included): the session id twice
// (the link's session_id and its context key), the sla and the tool version hash once each.
// Of 65536 bytes, 2 * 16000 + 16000 + 16000 = 64000 go to a session id, an sla and a tool
// version hash of up to 16000 bytes each, and 1536 to the rest.
inline constexpr std::size_t kSuspensionMarginBytes = 65536;
inline constexpr std::size_t kSuspensionMarginValues = 64;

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

// Whether the pending receipt of an action that `process` sends to a human could be parked:
// refused as chain_line refuses it, and when its line is within the margins above of a bound:
// "an action for a human whose receipt is a chain line of N bytes may not be parked: …" or
// "an action for a human whose receipt's content and signatures hold N JSON values may not be
// parked: …".
std::expected<void, std::string> parkable_line(const records::ActionReceipt& pending);

}  // namespace ozra::pipeline
