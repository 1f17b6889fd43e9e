#include "evidence/affidavit.hpp"

#include "crypto/blake3_digest.hpp"
#include "crypto/sha256.hpp"
#include "platform/bytes.hpp"
#include "platform/embedded_data.hpp"
#include "platform/panic.hpp"
#include "platform/white_space.hpp"

namespace ozra::evidence {
namespace {

std::string fill_value(std::string_view value) {
    const std::string_view trimmed = platform::trim_unicode_white_space(value);
    return trimmed.empty() ? std::string("(not provided)") : std::string(trimmed);
}

// Every occurrence of `placeholder` in `text` replaced; replaced text is not searched again.
std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view value) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(placeholder); at != std::string_view::npos; at = text.find(placeholder, from)) {
        out.append(text.substr(from, at - from));
        out.append(value);
        from = at + placeholder.size();
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace

std::string render_affidavit(const AffidavitInfo& info, std::string_view receipts_bytes, std::uint64_t receipt_count) {
    const auto template_text = platform::embedded_file("evidence/affidavit.md");
    if (!template_text) panic("the built-in affidavit template is missing");
    const auto digest = crypto::sha256(platform::as_bytes(receipts_bytes));
    // Each step works on the previous result, so a placeholder spelled inside an earlier
    // value is filled by a later step.
    std::string text = replace_all(*template_text, "{ORG_ID}", fill_value(info.org_id));
    text = replace_all(text, "{RECEIPT_COUNT}", std::to_string(receipt_count));
    text = replace_all(text, "{RANGE_START}", fill_value(info.range_start));
    text = replace_all(text, "{RANGE_END}", fill_value(info.range_end));
    return replace_all(text, "{RECEIPTS_SHA256}", crypto::to_hex(digest));
}

}  // namespace ozra::evidence
