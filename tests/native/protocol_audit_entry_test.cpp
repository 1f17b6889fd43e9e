// The audit entry hash and the link check. Expected hashes were computed outside this
// code, with the Python packages blake3 and rfc8785 over
// b"ozra-audit/v1\0" + rfc8785.dumps({"audit_entry": entry without "entry_hash"}).
#include <gtest/gtest.h>

#include <string>

#include "json/record.hpp"
#include "protocol/audit_entry.hpp"

namespace {

using ozra::protocol::AuditEntry;
using ozra::protocol::audit_entry_hash;
using ozra::protocol::AuditLinkBreak;
using ozra::protocol::verify_audit_link;
using ozra::records::ApproverDecision;
using ozra::records::PolicyDecision;
using ozra::records::TrustLevel;

// This is the shared starting entry. It has seq 0 and a genesis prev_hash of 64 zeros, and
// approver_decision is left unset.
AuditEntry base_entry() {
    AuditEntry e;
    e.seq = 0;
    e.prev_hash = std::string(64, '0');
    e.action_hash = std::string(32 * 2, 'a');
    // The loop overwrites odd positions, turning the 64 'a' characters into "abab…ab".
    for (std::size_t i = 1; i < e.action_hash.size(); i += 2) e.action_hash[i] = 'b';
    e.workflow = "wf";
    e.account = "acct";
    e.gate_decision = PolicyDecision::Allow;
    e.trust_level = TrustLevel::L0;
    e.redaction_count = 0;
    e.recorded_at = "2025-01-02T03:04:05Z";
    e.signing_key_id = "O2onvM62pC1io6jQKm8Nc2UyFXcd4kOmOsBIoYtZ2ik=";
    return e;
}

TEST(AuditEntryHash, MatchesIndependentComputation) {
    AuditEntry e = base_entry();
    // This pins the hash of the base entry, with no approver decision present.
    EXPECT_EQ(audit_entry_hash(e), "6dbd9461298abb014700bb62c777188c5ee1b3d7a5a687abff5d6d4497748064");

    // With an approver decision: a member of its own, never a null otherwise.
    e.approver_decision = ApproverDecision::Approved;
    EXPECT_EQ(audit_entry_hash(e), "3955bd1403ef8b5f700fcd90d499fb2266b895ff5ed8bb985a0556599db2a101");

    // Escapes, non-ASCII keys' ordering, a surrogate pair, the largest u32.
    e.seq = 7;
    // The workflow mixes a quote, a backslash, a newline, a control byte and multibyte UTF-8
    // sequences. All of them go through the canonical string escaping before hashing.
    e.workflow = "w\xC3\xA9\"\\\n\x01\xE2\x80\xA8";
    e.account = "\xF0\x9F\x98\x80";
    e.gate_decision = PolicyDecision::RequireApproval;
    e.trust_level = TrustLevel::L1;
    // 4294967295 is 2^32−1. It is exact as a double, so its canonical number text is the plain
    // integer digits.
    e.redaction_count = 4294967295u;
    e.approver_decision = ApproverDecision::Escalated;
    EXPECT_EQ(audit_entry_hash(e), "b28463484e50a41869548260058e9997929a74d325bbaac89415ff49c249d6d2");
}

// Setting entry_hash leaves the hash unchanged, and each listed member changes it. The list does
// not include workflow, account, action_hash or approver_decision.
TEST(AuditEntryHash, StoredHashTakesNoPartEveryOtherMemberDoes) {
    AuditEntry e = base_entry();
    const std::string h = audit_entry_hash(e);
    e.entry_hash = "anything";
    EXPECT_EQ(audit_entry_hash(e), h);

    // Every mutation starts from a fresh base entry and is compared with the base hash `h`, so the
    // changes never accumulate.
    const auto changed = [&](auto mutate) {
        AuditEntry c = base_entry();
        mutate(c);
        return audit_entry_hash(c) != h;
    };
    EXPECT_TRUE(changed([](AuditEntry& c) { c.seq = 1; }));
    EXPECT_TRUE(changed([](AuditEntry& c) { c.prev_hash[0] = '1'; }));
    EXPECT_TRUE(changed([](AuditEntry& c) { c.recorded_at += " "; }));
    EXPECT_TRUE(changed([](AuditEntry& c) { c.signing_key_id = "x"; }));
    EXPECT_TRUE(changed([](AuditEntry& c) { c.redaction_count = 1; }));
    EXPECT_TRUE(changed([](AuditEntry& c) { c.gate_decision = PolicyDecision::Block; }));
    EXPECT_TRUE(changed([](AuditEntry& c) { c.trust_level = TrustLevel::L1; }));
}

// verify_audit_link takes the entry, the expected seq and the expected previous hash. It reports
// only the first failing check, in the order seq, then prev_hash, then entry_hash.
TEST(AuditLink, ChecksSeqThenPrevHashThenEntryHash) {
    AuditEntry e = base_entry();
    e.entry_hash = audit_entry_hash(e);
    const std::string genesis(64, '0');
    EXPECT_TRUE(verify_audit_link(e, 0, genesis).has_value());

    // Wrong in every way: only the seq is reported.
    AuditEntry all_wrong = e;
    // The seq, prev_hash and (after the copy) the link are all wrong, yet the error names only the
    // seq.
    all_wrong.seq = 8;
    all_wrong.prev_hash = "X";
    EXPECT_EQ(verify_audit_link(all_wrong, 7, genesis).error(), (AuditLinkBreak{7, "expected seq 7, found 8"}));

    // A previous hash that differs only in letter case.
    const std::string upper(64, 'A'), lower(64, 'a');
    AuditEntry cased = base_entry();
    cased.prev_hash = upper;
    cased.entry_hash = audit_entry_hash(cased);
    EXPECT_EQ(verify_audit_link(cased, 0, lower).error(),
              (AuditLinkBreak{0, "prev_hash mismatch: expected " + lower + ", found " + upper}));

    // Seq and prev_hash are right here, so the stored-versus-recomputed hash check is the one that
    // fails. The message gives the stored value first, then the recomputed one.
    AuditEntry tampered = e;
    tampered.entry_hash = std::string(64, 'f');
    EXPECT_EQ(verify_audit_link(tampered, 0, genesis).error(),
              (AuditLinkBreak{0, "entry_hash mismatch: stored " + std::string(64, 'f') + ", recomputed " + e.entry_hash}));
}

// to_json writes members in declaration order, unlike the sorted canonical form used for the hash.
// An unset approver_decision is left out, while a set one goes between gate_decision and
// trust_level and survives a read back.
TEST(AuditEntryRecord, WritesDeclarationOrderAndLeavesAbsentDecisionOut) {
    AuditEntry e = base_entry();
    e.entry_hash = "h";
    const std::string without = ozra::json::to_json(e);
    EXPECT_EQ(without, R"({"seq":0,"prev_hash":")" + std::string(64, '0') + R"(","entry_hash":"h","action_hash":")" +
                           e.action_hash +
                           R"(","workflow":"wf","account":"acct","gate_decision":"allow","trust_level":"L0",)"
                           R"("redaction_count":0,"recorded_at":"2025-01-02T03:04:05Z","signing_key_id":")" +
                           e.signing_key_id + R"("})");
    e.approver_decision = ApproverDecision::Rejected;
    const std::string with = ozra::json::to_json(e);
    EXPECT_NE(with.find(R"("gate_decision":"allow","approver_decision":"rejected","trust_level")"), std::string::npos);
    EXPECT_EQ(ozra::json::read_text<AuditEntry>(with).value(), e);
}

}  // namespace
