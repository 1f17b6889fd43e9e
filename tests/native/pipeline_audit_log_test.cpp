// The audit log: verification of whole logs, opening with the torn-tail cut, durable
// appends, appends from two sinks on one file (two processes), and the log replaced while
// a sink opens it or appends to it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/audit_log.hpp"
#include "pipeline_test_support.hpp"
#include "platform/fault_points.hpp"
#include "protocol/audit_entry.hpp"
#include "replaced_file_support.hpp"

namespace {

using namespace ozra::pipeline;
using ozra::protocol::AuditEntry;
using pipeline_test::read_text;
using pipeline_test::ScratchDir;
using pipeline_test::write_text;
namespace fault = ozra::platform::fault;

const std::string kGenesis(64, '0');

AuditEntryContent content(const std::string& action = "a1") {
    AuditEntryContent c;
    c.action_hash = action;
    c.workflow = "wf";
    c.account = "acct";
    c.recorded_at = "2025-01-02T03:04:05Z";
    c.signing_key_id = "key";
    return c;
}

// Well-chained lines and their entries.
struct Log {
    std::vector<std::string> lines;  // each with its "\n"
    std::vector<AuditEntry> entries;
};

// Its actions are named after `tag`.
Log make_log(std::size_t n, const std::string& tag = "a") {
    Log log;
    std::string prev = kGenesis;
    for (std::size_t i = 0; i < n; ++i) {
        AuditEntry e;
        e.seq = i;
        e.prev_hash = prev;
        e.action_hash = tag + std::to_string(i);
        e.workflow = "wf";
        e.account = "acct";
        e.recorded_at = "t";
        e.signing_key_id = "k";
        e.entry_hash = ozra::protocol::audit_entry_hash(e);
        prev = e.entry_hash;
        log.lines.push_back(audit_entry_line(e));
        log.entries.push_back(e);
    }
    return log;
}

std::string strip_newline(std::string line) {
    line.pop_back();
    return line;
}

TEST(AuditVerify, WholeLogs) {
    const Log log = make_log(3);
    const std::string& l0 = log.lines[0];
    const std::string& l1 = log.lines[1];
    const std::string& l2 = log.lines[2];
    // n entries verified in `length` bytes, the last one's line starting at `last_at`.
    const auto pos = [&](std::size_t n, std::size_t length, std::size_t last_at) {
        return AuditPosition{n == 0 ? kGenesis : log.entries[n - 1].entry_hash, n, length, false, last_at};
    };

    EXPECT_EQ(verify_audit_log("").value(), pos(0, 0, 0));
    EXPECT_EQ(verify_audit_log(l0 + l1 + l2).value(), pos(3, l0.size() + l1.size() + l2.size(), l0.size() + l1.size()));
    // Blank and white-space-only lines are skipped but counted; CR LF reads.
    const std::string blanky = "\n \t\f\r\n" + strip_newline(l0) + "\r\n" + l1;
    EXPECT_EQ(verify_audit_log(blanky).value(), pos(2, blanky.size(), blanky.size() - l1.size()));
    // A final piece without newline is not counted, even a valid entry, even garbage.
    EXPECT_EQ(verify_audit_log(l0 + strip_newline(l1)).value(), pos(1, l0.size(), 0));
    EXPECT_EQ(verify_audit_log(l0 + "{garbage").value(), pos(1, l0.size(), 0));
    // An unknown member does not break the hash: it is recomputed over the twelve.
    std::string extra = l0;
    extra.insert(1, R"("note":[1,2],)");
    EXPECT_EQ(verify_audit_log(extra).value().next_seq, 1u);
    // approver_decision may be null; trust level in its one-key object form.
    std::string null_decision = l0;
    null_decision.replace(null_decision.find(R"("trust_level":"L0")"), 18,
                          R"("approver_decision":null,"trust_level":{"L0":null})");
    EXPECT_EQ(verify_audit_log(null_decision).value().next_seq, 1u);
}

struct BreakCase {
    const char* name;
    std::string log;
    std::string text;
};

class AuditBreaks : public ::testing::TestWithParam<BreakCase> {};

TEST_P(AuditBreaks, FailsAtTheFirstBadLine) {
    auto verified = verify_audit_log(GetParam().log);
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().text(), GetParam().text);
}

std::vector<BreakCase> break_cases() {
    const Log log = make_log(2);
    std::string tampered = log.lines[1];
    tampered.replace(tampered.find("\"acct\""), 6, "\"acc2\"");
    AuditEntry retagged = log.entries[1];
    retagged.account = "acc2";
    std::string l2 = log.lines[1];
    std::string wrong_hash = log.lines[0];
    wrong_hash.replace(wrong_hash.find(log.entries[0].entry_hash), 64, std::string(64, 'e'));
    std::string trust_l2 = log.lines[0];
    trust_l2.replace(trust_l2.find("\"L0\""), 4, "\"L2\"");
    return {
        {"EmptyObject", log.lines[0] + "{}\n", "audit chain broken at seq 1: complete line is not a parseable AuditEntry"},
        {"TrustL2", trust_l2, "audit chain broken at seq 0: complete line is not a parseable AuditEntry"},
        {"RepeatedKey", "{\"seq\":0," + log.lines[0].substr(1), "audit chain broken at seq 0: complete line is not a parseable AuditEntry"},
        {"TrailingCharacters", strip_newline(log.lines[0]) + "x\n", "audit chain broken at seq 0: complete line is not a parseable AuditEntry"},
        {"SameSeqTwice", log.lines[0] + log.lines[0], "audit chain broken at seq 1: expected seq 1, found 0"},
        {"TamperedMember", log.lines[0] + tampered,
         "audit chain broken at seq 1: entry_hash mismatch: stored " + log.entries[1].entry_hash + ", recomputed " +
             ozra::protocol::audit_entry_hash(retagged)},
        {"TamperedEntryHash", wrong_hash + log.lines[1],
         "audit chain broken at seq 0: entry_hash mismatch: stored " + std::string(64, 'e') + ", recomputed " +
             log.entries[0].entry_hash},
        {"MissingFirst", log.lines[1], "audit chain broken at seq 0: expected seq 0, found 1"},
    };
}

INSTANTIATE_TEST_SUITE_P(Audit, AuditBreaks, ::testing::ValuesIn(break_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AuditLog, OpenCutsATornTailAndTheNextEntryReusesItsSeq) {
    ScratchDir dir;
    const std::string path = dir / "audit.jsonl";
    const Log log = make_log(2);
    write_text(path, log.lines[0] + log.lines[1].substr(0, log.lines[1].size() / 2));
    auto sink = AuditLogSink::open(path).value();
    EXPECT_EQ(read_text(path), log.lines[0]);
    EXPECT_EQ(sink->position(), (AuditPosition{log.entries[0].entry_hash, 1, log.lines[0].size()}));

    const std::string hash = sink->append(content("a1")).value();
    auto reread = verify_audit_log(read_text(path)).value();
    EXPECT_EQ(reread.next_seq, 2u);
    EXPECT_EQ(reread.last_hash, hash);
}

// An entry that lost only its newline is an acknowledged entry: kept, and the next
// append starts a new line first.
TEST(AuditLog, OpenKeepsAnEntryWithoutItsNewlineAndTheNextAppendTerminatesIt) {
    ScratchDir dir;
    const std::string path = dir / "audit.jsonl";
    const Log log = make_log(2);
    const std::string kept = log.lines[0] + strip_newline(log.lines[1]) + " \t";
    write_text(path, kept);
    auto sink = AuditLogSink::open(path).value();
    EXPECT_EQ(read_text(path), kept);
    EXPECT_EQ(sink->position(), (AuditPosition{log.entries[1].entry_hash, 2, kept.size(), true, log.lines[0].size()}));

    const std::string hash = sink->append(content("a2")).value();
    const std::string after = read_text(path);
    EXPECT_EQ(after.substr(0, kept.size() + 1), kept + "\n");
    auto reread = verify_audit_log(after).value();
    EXPECT_EQ(reread, (AuditPosition{hash, 3, after.size(), false, kept.size() + 1}));
    EXPECT_EQ(sink->position(), reread);
}

// A final piece that reads as an entry but does not follow the chain is no torn append.
TEST(AuditLog, AnUnterminatedEntryThatDoesNotVerifyRefusesTheLog) {
    ScratchDir dir;
    const std::string path = dir / "audit.jsonl";
    const Log log = make_log(1);
    const std::string bytes = log.lines[0] + strip_newline(log.lines[0]);
    write_text(path, bytes);
    auto sink = AuditLogSink::open(path);
    ASSERT_FALSE(sink.has_value());
    EXPECT_EQ(sink.error().text(),
              "audit log " + path + " failed verification on open: audit chain broken at seq 1: expected seq 1, found 0");
    EXPECT_EQ(read_text(path), bytes);
}

TEST(AuditLog, AbsentLogOpensAtGenesisAndAppendsLineBytes) {
    ScratchDir dir;
    const std::string path = dir / "audit.jsonl";
    auto sink = AuditLogSink::open(path).value();
    EXPECT_EQ(sink->position(), AuditPosition{});
    EXPECT_FALSE(std::filesystem::exists(path));  // opening writes nothing

    AuditEntryContent c = content();
    c.approver_decision = ozra::records::ApproverDecision::Approved;
    c.trust_level = ozra::records::TrustLevel::L1;
    c.redaction_count = 2;
    const std::string hash = sink->append(c).value();
    AuditEntry expected{0, kGenesis, hash, "a1", "wf", "acct", ozra::records::PolicyDecision::Allow,
                        ozra::records::ApproverDecision::Approved, ozra::records::TrustLevel::L1, 2,
                        "2025-01-02T03:04:05Z", "key"};
    EXPECT_EQ(hash, ozra::protocol::audit_entry_hash(expected));
    EXPECT_EQ(read_text(path), R"({"seq":0,"prev_hash":")" + kGenesis + R"(","entry_hash":")" + hash +
                                   R"(","action_hash":"a1","workflow":"wf","account":"acct","gate_decision":"allow",)"
                                   R"("approver_decision":"approved","trust_level":"L1","redaction_count":2,)"
                                   R"("recorded_at":"2025-01-02T03:04:05Z","signing_key_id":"key"})"
                                   "\n");
    const std::string second = sink->append(content("a2")).value();
    EXPECT_EQ(second, verify_audit_log(read_text(path)).value().last_hash);
}

TEST(AuditLog, BrokenLogRefusesToOpenAndIsLeftAlone) {
    ScratchDir dir;
    const std::string path = dir / "audit.jsonl";
    const std::string bytes = make_log(1).lines[0] + "{}\n" + "torn";
    write_text(path, bytes);
    auto sink = AuditLogSink::open(path);
    ASSERT_FALSE(sink.has_value());
    EXPECT_EQ(sink.error().text(), "audit log " + path +
                                       " failed verification on open: audit chain broken at seq 1: complete line is "
                                       "not a parseable AuditEntry");
    EXPECT_EQ(read_text(path), bytes);
}

// Two sinks on one file stand for two processes: each takes its starting point at
// opening, yet neither writes a seq the other wrote.
TEST(AuditLog, SinksOpenedTogetherNeverRepeatASeq) {
    ScratchDir dir;
    const std::string path = dir / "audit.jsonl";
    auto a = AuditLogSink::open(path).value();
    auto b = AuditLogSink::open(path).value();
    ASSERT_TRUE(a->append(content("a")).has_value());
    ASSERT_TRUE(b->append(content("b")).has_value());
    ASSERT_TRUE(a->append(content("c")).has_value());
    auto verified = verify_audit_log(read_text(path));
    ASSERT_TRUE(verified.has_value()) << verified.error().text();
    EXPECT_EQ(verified->next_seq, 3u);

    // What another writer adds that does not verify is refused, with the opening text.
    write_text(path, read_text(path) + "{}\n");
    auto refused = b->append(content("d"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "audit sink append failed: audit log " + path +
                                   " failed verification on open: audit chain broken at seq 3: complete line is not "
                                   "a parseable AuditEntry");
}

struct Injected {
    const char* name;
    fault::Op op;
    int error;
};

class AuditAppendFaults : public ::testing::TestWithParam<Injected> {};

TEST_P(AuditAppendFaults, ReportTheErrorAndLeaveTheSinkWhereItWas) {
    ScratchDir dir;
    const std::string path = dir / "audit.jsonl";
    auto sink = AuditLogSink::open(path).value();
    ASSERT_TRUE(sink->append(content("a0")).has_value());
    const AuditPosition before = sink->position();

    fault::arm_error(GetParam().op, GetParam().error);
    auto failed = sink->append(content("a1"));
    fault::disarm();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "audit sink append failed: audit log I/O error on " + path + ": " +
                                  ozra::platform::OsError::from_errno(GetParam().error).display());
    EXPECT_EQ(sink->position(), before);

    // The next append follows whatever the failed one left: never a repeated seq.
    ASSERT_TRUE(sink->append(content("a2")).has_value());
    auto verified = verify_audit_log(read_text(path));
    ASSERT_TRUE(verified.has_value()) << verified.error().text();
    EXPECT_EQ(verified->verified_length, read_text(path).size());
}

INSTANTIATE_TEST_SUITE_P(Audit, AuditAppendFaults,
                         ::testing::Values(Injected{"WriteNoSpace", fault::Op::Write, ENOSPC},
                                           Injected{"SyncIo", fault::Op::Sync, EIO}),
                         [](const auto& info) { return std::string(info.param.name); });

std::string joined(const Log& log) {
    std::string out;
    for (const std::string& line : log.lines) out += line;
    return out;
}

// The log replaced between an append's open and its lock: by a copy (another file, the same
// bytes), by a longer log, by another chain as long as the one verified. The entry follows
// the log at the path, verified from its start; the file let go is left as it was.
struct ReplacedCase {
    const char* name;
    replaced_file::Replacing replacing;
};

class AuditAppendReplaced : public ::testing::TestWithParam<ReplacedCase> {};

TEST_P(AuditAppendReplaced, TheEntryFollowsTheLogAtThePath) {
    ScratchDir dir;
    const std::string path = dir / "audit.jsonl";
    const std::string before = joined(make_log(2));
    write_text(path, before);
    auto sink = AuditLogSink::open(path).value();
    replaced_file::Replacement replaced("lines-file-opened", path, 1, GetParam().replacing);
    auto appended = sink->append(content("mine"));
    ASSERT_TRUE(replaced.done());
    ASSERT_TRUE(appended.has_value()) << appended.error();
    const std::string after = read_text(path);
    auto verified = verify_audit_log(after);
    ASSERT_TRUE(verified.has_value()) << verified.error().text();
    EXPECT_EQ(verified->verified_length, after.size());
    EXPECT_EQ(verified->last_hash, *appended);
    EXPECT_EQ(sink->position(), *verified);
    EXPECT_EQ(read_text(replaced.old_path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Audit, AuditAppendReplaced,
    ::testing::Values(ReplacedCase{"Copied", replaced_file::copy()},
                      ReplacedCase{"LongerLog", [](const std::string&) { return joined(make_log(5, "b")); }},
                      ReplacedCase{"OtherLogOfTheSameLength", [](const std::string&) { return joined(make_log(2, "b")); }}),
    [](const auto& info) { return std::string(info.param.name); });

// An append goes on from the entry this sink verified last, once it has found it where it was:
// what other writers added after it is verified, and what came before is not read again (a
// byte changed there since is for the next opening to find).
TEST(AuditLog, AnAppendAfterAnotherWritersGoesOnFromWhereItStood) {
    ScratchDir dir;
    const std::string path = dir / "audit.jsonl";
    write_text(path, joined(make_log(3)));
    auto a = AuditLogSink::open(path).value();
    auto b = AuditLogSink::open(path).value();
    ASSERT_TRUE(b->append(content("b")).has_value());
    std::string bytes = read_text(path);
    bytes.replace(bytes.find("\"acct\""), 6, "\"accu\"");  // in the first entry
    write_text(path, bytes);
    auto appended = a->append(content("a"));
    ASSERT_TRUE(appended.has_value()) << appended.error();
    EXPECT_EQ(a->position().next_seq, 5u);
    // The entry it verified last, changed meanwhile, sends it back to the start.
    auto c = AuditLogSink::open(dir / "other.jsonl").value();
    ASSERT_TRUE(c->append(content("c0")).has_value());
    std::string other = read_text(dir / "other.jsonl");
    other.replace(other.find("\"acct\""), 6, "\"accu\"");
    write_text(dir / "other.jsonl", other);
    auto refused = c->append(content("c1"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("audit chain broken at seq 0: entry_hash mismatch"), std::string::npos) << refused.error();
}

// A log rotated while an append waits for its lock, after the sink verified it: copied aside
// and cut in place (the same file), then written again by other processes to the length the
// sink verified, to less or to more; or moved aside, with a new log (or none) at the path.
// The entry follows the log that is there: it is verified from its start, never extended
// with a prev_hash it does not end with.
struct RotatedCase {
    const char* name;
    bool in_place;              // cut and written again in the same file, else moved aside
    std::optional<int> others;  // entries the other processes wrote meanwhile (none: no log)
};

class AuditAppendRotated : public ::testing::TestWithParam<RotatedCase> {};

TEST_P(AuditAppendRotated, TheEntryFollowsTheLogThatIsThere) {
    ScratchDir dir;
    const std::string path = dir / "audit.jsonl";
    const std::string before = joined(make_log(3));
    write_text(path, before);
    auto sink = AuditLogSink::open(path).value();
    const RotatedCase rotated = GetParam();
    const std::string others = rotated.others ? joined(make_log(static_cast<std::size_t>(*rotated.others), "b")) : "";
    bool done = false;
    fault::arm_seam("lines-file-opened", [&](std::string_view at) {
        if (at != path || done) return;
        done = true;
        if (rotated.in_place) {
            write_text(path + ".1", read_text(path));
            std::filesystem::resize_file(path, 0);
            std::FILE* log = std::fopen(path.c_str(), "ab");
            std::fputs(others.c_str(), log);
            std::fclose(log);
        } else {
            std::filesystem::rename(path, path + ".1");
            if (rotated.others) write_text(path, others);
        }
    });
    auto appended = sink->append(content("mine"));
    fault::disarm();
    ASSERT_TRUE(done);
    ASSERT_TRUE(appended.has_value()) << appended.error();
    const std::string after = read_text(path);
    EXPECT_EQ(after.substr(0, others.size()), others);
    auto verified = verify_audit_log(after);
    ASSERT_TRUE(verified.has_value()) << verified.error().text();
    EXPECT_EQ(verified->next_seq, static_cast<std::uint64_t>(rotated.others.value_or(0)) + 1);
    EXPECT_EQ(verified->verified_length, after.size());
    EXPECT_EQ(verified->last_hash, *appended);
    EXPECT_EQ(sink->position(), *verified);
    EXPECT_EQ(read_text(path + ".1"), before);
    // The next append goes on from there.
    ASSERT_TRUE(sink->append(content("next")).has_value());
    EXPECT_EQ(verify_audit_log(read_text(path)).value().next_seq, verified->next_seq + 1);
}

INSTANTIATE_TEST_SUITE_P(Audit, AuditAppendRotated,
                         ::testing::Values(RotatedCase{"CutAndWrittenToItsLength", true, 3},
                                           RotatedCase{"CutAndWrittenShorter", true, 2},
                                           RotatedCase{"CutAndWrittenLonger", true, 5},
                                           RotatedCase{"CutAndLeftEmpty", true, 0},
                                           RotatedCase{"MovedAsideAndWrittenAnew", false, 3},
                                           RotatedCase{"MovedAsideAndNoLog", false, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// Opening finds a torn tail under the shared lock; while it converts the lock to cut it, the
// log is replaced by a longer one, torn as well. That one is verified and cut.
TEST(AuditLog, ReplacedWhileOpeningConvertsItsLockTheNewLogIsVerifiedAndCut) {
    ScratchDir dir;
    const std::string path = dir / "audit.jsonl";
    const Log log = make_log(3);
    const std::string before = log.lines[0] + log.lines[1].substr(0, 40);
    write_text(path, before);
    replaced_file::Replacement replaced("lines-file-converting", path, 1,
                                        [&](const std::string&) { return joined(log) + "{\"seq\":3,\"prev"; });
    auto sink = AuditLogSink::open(path);
    ASSERT_TRUE(replaced.done());
    ASSERT_TRUE(sink.has_value()) << sink.error().text();
    EXPECT_EQ(read_text(path), joined(log));
    EXPECT_EQ((*sink)->position(), verify_audit_log(joined(log)).value());
    EXPECT_EQ(read_text(replaced.old_path()), before);
}

TEST(AuditLog, NulInPathIsAnIoError) {
    auto sink = AuditLogSink::open(std::string("a\0b", 3));
    ASSERT_FALSE(sink.has_value());
    EXPECT_NE(sink.error().text().find("audit log I/O error on a"), std::string::npos);
    EXPECT_NE(sink.error().text().find("path contains a NUL byte"), std::string::npos);
}

}  // namespace
