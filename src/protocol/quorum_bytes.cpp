#include "protocol/quorum_bytes.hpp"

#include <array>
#include <tuple>
#include <vector>

#include "json/canonical.hpp"
#include "json/canonical_record.hpp"
#include "platform/panic.hpp"
#include "protocol/content_hash.hpp"

namespace ozra::protocol {
namespace {

constexpr std::string_view kQuorumKey = "multi_approval";

// The content's member names.
constexpr auto kContentKeys = std::apply(
    [](const auto&... field) { return std::array<std::string_view, sizeof...(field)>{field.key...}; },
    json::schema<records::ActionContent>.fields);

// What to leave out to keep only the members on one side of "multi_approval": the other
// side, the quorum block itself, the action hash and the hash-region keys.
std::vector<std::string_view> omitted_for(bool keep_before) {
    std::vector<std::string_view> omit = {"action_hash", kQuorumKey};
    for (std::string_view key : json::kHashRegionExcludedKeys) omit.push_back(key);
    for (std::string_view key : kContentKeys) {
        if (key == kQuorumKey) continue;
        if (json::utf16_key_less(key, kQuorumKey) != keep_before) omit.push_back(key);
    }
    return omit;
}

}  // namespace

QuorumBytes::QuorumBytes(const records::ActionContent& content) {
    if (!content.multi_approval) {
        plain_ = canonical_content_bytes(content);
        return;
    }
    if (!json::append_canonical(before_, content, omitted_for(true)) ||
        !json::append_canonical(after_, content, omitted_for(false))) {
        whole_ = records::clone_action_content(content);
        return;
    }
    quorum_ = records::MultiApproval{content.multi_approval->threshold, content.multi_approval->roster, {}};
}

std::string QuorumBytes::of_quorum() {
    // {"action":...,"multi_approval":{...},"nonce":...}: the object of the members before,
    // then the quorum block, then the members after, each side possibly empty.
    std::string out(before_, 0, before_.size() - 1);
    if (before_.size() > 2) out += ',';
    out += '"';
    out += kQuorumKey;
    out += "\":";
    // Texts and integers only: the writer always settles them.
    if (!json::append_canonical(out, *quorum_, {})) panic("quorum block canonicalizes");
    if (after_.size() > 2) {
        out += ',';
        out.append(after_, 1);
    } else {
        out += '}';
    }
    return out;
}

std::string QuorumBytes::base() {
    if (quorum_) {
        quorum_->approvers.clear();
        return of_quorum();
    }
    if (whole_) {
        whole_->multi_approval->approvers.clear();
        return canonical_content_bytes(*whole_);
    }
    return plain_;
}

std::string QuorumBytes::with_record(const records::ApproverRecord& record) {
    if (quorum_) {
        quorum_->approvers.assign(1, record);
        return of_quorum();
    }
    if (whole_) {
        whole_->multi_approval->approvers.assign(1, record);
        return canonical_content_bytes(*whole_);
    }
    return plain_;
}

std::string QuorumBytes::with_records(const std::vector<records::ApproverRecord>& records) {
    if (quorum_) {
        quorum_->approvers = records;
        return of_quorum();
    }
    if (whole_) {
        whole_->multi_approval->approvers = records;
        return canonical_content_bytes(*whole_);
    }
    return plain_;
}

std::string quorum_base_canonical_bytes(const records::ActionContent& content) {
    return QuorumBytes(content).base();
}

std::string quorum_record_canonical_bytes(const records::ActionContent& content,
                                          const records::ApproverRecord& record) {
    return QuorumBytes(content).with_record(record);
}

}  // namespace ozra::protocol
