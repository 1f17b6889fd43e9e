#pragma once
// What the standalone verifier writes about a receipts file, as text or as one JSON
// document, built up receipt by receipt so that it can be written out as it grows.
//
// Text: one line per receipt ("line 3: HashMismatch", "line 4: Valid L1 anchored
// 2025-03-07T09:05:00Z", details and keys in the quoted diagnostic form; a receipt that
// verifies but is signed by a key it must not be starts with the name of that failure,
// "line 5: SignedByAnotherKey: Valid L0, but signed by ..."; an L1 or quorum receipt ends
// with the keys of its approvers and, when a pinned key covers any of them, which pinned
// key covers each: one the operator held makes it "ApprovalByOperator: ..."; a key that
// another session showed as the operator's names that session and the rotation's line), per
// session its chain verdict in diagnostic form, or each fault found with the line it was
// found at ("... at line 7", the faults after the first as "also ..."), and where its
// unpinned decision key changed with no rotation handing it on, the lines of each change;
// each key that decided or approved before another session showed it as the operator's
// ("key "K": DecisionByOperator: it signed the decision at line 3 ..."); the receipts read
// with the SHA-256 of the bytes read; when decision links were signed by keys no pinned key covers,
// their number and keys; when receipts were co-signed by approvers no pinned key covers,
// their number and those approvers' keys; and a summary line.
// JSON: {"receipts":[{"line","session","seq","verdict","pinned_key"[,"signer"]
//                     [,"operator_key_in":{"session","line"}][,"refused_rotation":{"line","verdict"}]
//                     [,"approvers"[,"approvers_pinned":[{"key","pinned_key"[,"operator_key_in"]}...]]],
//                     "passed"}...],
//        "sessions":[{"session","verdict","faults":[{"line","verdict"}...]
//                     [,"decision_keys_without_rotation":[{"line","signer"[,"rotated_to"]}...]]}...],
//        ["operator_keys_in_other_roles":[{"key","pinned_key","line","session","operator_key_in"}...],]
//        ["decision_key_not_pinned":{"links","keys":[...]},]
//        ["approver_keys_not_pinned":{"receipts","keys":[...]},]
//        "receipts_read","receipts_sha256","exit_code"}; the verdicts are the members of the
// dicts the Python verification functions give. The members in brackets are there only
// when they have something to say.
#include <string>

#include "evidence/receipts_verification.hpp"
#include "json/writer.hpp"

namespace ozra::evidence {

class VerificationReport {
public:
    enum class Form { Text, Json };

    explicit VerificationReport(Form form) : form_(form), writer_(out_) {}

    void receipt(const ReceiptFinding& finding);
    // The sessions, the summary and the exit code, once the file is read.
    void finish(const ReceiptsVerification& verification);

    // What is written so far and not yet taken; the caller writes it out and clears it.
    std::string& pending() { return out_; }

private:
    void begin();

    Form form_;
    std::string out_;
    json::Writer writer_;
    bool begun_ = false;
};

}  // namespace ozra::evidence
