#pragma once
// What the operator and each approver of a k-of-n quorum sign. The operator signs the body
// with an empty approvers list (threshold and roster as written); each approver signs the
// body whose approvers list holds only that approver's record. The quorum payload an
// approver is handed and the bytes the verifier checks both come from here.
#include <optional>
#include <string>
#include <vector>

#include "records/action_content.hpp"

namespace ozra::protocol {

// The canonical content bytes of a copy of the content whose `multi_approval` has no
// approver records. A content without `multi_approval` gives its own canonical bytes.
std::string quorum_base_canonical_bytes(const records::ActionContent& content);

// The same with the approvers list holding only a copy of `record`.
std::string quorum_record_canonical_bytes(const records::ActionContent& content,
                                          const records::ApproverRecord& record);

// The same bytes for the base and for many records of one content. The members around
// `multi_approval` are canonicalized once; each call writes only the quorum block between
// them. Holds copies: the content may change or go once this is built (its approvers and
// its action hash play no part).
class QuorumBytes {
public:
    explicit QuorumBytes(const records::ActionContent& content);

    std::string base();
    std::string with_record(const records::ApproverRecord& record);
    // The content's own canonical bytes once its approvers list is `records`.
    std::string with_records(const std::vector<records::ApproverRecord>& records);

private:
    std::string of_quorum();

    // The canonical members sorting before and after "multi_approval", each as an object.
    std::string before_;
    std::string after_;
    std::optional<records::MultiApproval> quorum_;
    // A content without a quorum block: its bytes are the answer to every call.
    std::string plain_;
    // The rare content the canonical writer cannot settle alone: a copy canonicalized whole.
    std::optional<records::ActionContent> whole_;
};

}  // namespace ozra::protocol
