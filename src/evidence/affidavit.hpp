#pragma once
// AFFIDAVIT.md of an evidence bundle: a fill-in-the-blanks records certification bound to
// the SHA-256 of the bundle's receipts.jsonl.
#include <cstdint>
#include <string>
#include <string_view>

namespace ozra::evidence {

// The caller's fill-in values; neither computed nor checked.
struct AffidavitInfo {
    std::string org_id;
    std::string range_start;  // meant as the earliest captured_at
    std::string range_end;    // meant as the latest captured_at
};

// The built-in template with its placeholders replaced, one after the other: {ORG_ID},
// {RECEIPT_COUNT}, {RANGE_START}, {RANGE_END}, {RECEIPTS_SHA256}. Values are trimmed of
// Unicode White_Space; a blank one reads "(not provided)".
std::string render_affidavit(const AffidavitInfo& info, std::string_view receipts_bytes, std::uint64_t receipt_count);

}  // namespace ozra::evidence
