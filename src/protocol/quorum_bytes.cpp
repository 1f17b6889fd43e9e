/*
 * Produces the two canonical byte strings a quorum is signed over. Each is built from a clone, so
 * the caller's content is never changed.
 */
#include "protocol/quorum_bytes.hpp"

#include "protocol/content_hash.hpp"

namespace ozra::protocol {

std::string quorum_base_canonical_bytes(const records::ActionContent& content) {
    if (!content.multi_approval) return canonical_content_bytes(content);
    records::ActionContent base = records::clone_action_content(content);
    // The approvers are cleared but the block is kept, so threshold and roster stay in the
    // operator's bytes.
    base.multi_approval->approvers.clear();
    return canonical_content_bytes(base);
}

std::string quorum_record_canonical_bytes(const records::ActionContent& content,
                                          const records::ApproverRecord& record) {
    records::ActionContent leg = records::clone_action_content(content);
    if (leg.multi_approval) leg.multi_approval->approvers.assign(1, record);
    return canonical_content_bytes(leg);
}

}  // namespace ozra::protocol
