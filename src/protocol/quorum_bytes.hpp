#pragma once
// What the operator and each approver of a k-of-n quorum sign. The operator signs the body
// with an empty approvers list (threshold and roster as written); each approver signs the
// body whose approvers list holds only that approver's record. The quorum payload an
// approver is handed and the bytes the verifier checks both come from here.
#include <string>

#include "records/action_content.hpp"

namespace ozra::protocol {

// The canonical content bytes of a copy of the content whose `multi_approval` has no
// approver records. A content without `multi_approval` gives its own canonical bytes.
std::string quorum_base_canonical_bytes(const records::ActionContent& content);

// The same with the approvers list holding only a copy of `record`.
std::string quorum_record_canonical_bytes(const records::ActionContent& content,
                                          const records::ApproverRecord& record);

}  // namespace ozra::protocol
