// A long audit log verified on several threads gives exactly what one thread gives: the
// same position, or the same first failure, wherever the damage lies (inside a segment, on
// the line that starts one, on the last line of one, in the unterminated tail).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/audit_log.hpp"
#include "protocol/audit_entry.hpp"

namespace {

using namespace ozra::pipeline;
using ozra::protocol::AuditEntry;

// `n` chained lines (each with its "\n"), long enough for the log to be split.
std::vector<std::string> chained_lines(std::size_t n) {
    std::vector<std::string> lines;
    std::string prev(ozra::protocol::kAuditGenesisHash);
    for (std::size_t i = 0; i < n; ++i) {
        AuditEntry e;
        e.seq = i;
        e.prev_hash = prev;
        e.action_hash = std::string(64, 'a');
        e.workflow = "workflow-" + std::to_string(i % 7);
        e.account = "account";
        e.recorded_at = "2025-01-02T03:04:05Z";
        e.signing_key_id = std::string(44, 'k');
        e.entry_hash = ozra::protocol::audit_entry_hash(e);
        prev = e.entry_hash;
        lines.push_back(audit_entry_line(e));
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line;
    return out;
}

void expect_same(const std::string& log, const AuditPosition& from = {}) {
    const auto straight = verify_audit_log_from(log, from);
    for (const unsigned threads : {2u, 3u, 4u, 7u}) {
        const auto split = verify_audit_log_parallel(log, from, threads);
        ASSERT_EQ(split.has_value(), straight.has_value()) << threads;
        if (straight) {
            EXPECT_EQ(*split, *straight) << threads;
        } else {
            EXPECT_EQ(split.error(), straight.error()) << threads;
        }
    }
}

class AuditParallel : public ::testing::Test {
protected:
    static void SetUpTestSuite() { lines_ = new std::vector<std::string>(chained_lines(4000)); }
    static void TearDownTestSuite() { delete lines_; }
    static std::vector<std::string> lines() { return *lines_; }
    // The index of the line a split into `threads` segments starts a segment with.
    static std::size_t boundary_line(unsigned threads, unsigned k) {
        const std::string log = joined(*lines_);
        const std::size_t at = log.find('\n', log.size() * k / threads) + 1;
        std::size_t offset = 0;
        for (std::size_t i = 0; i < lines_->size(); ++i) {
            if (offset == at) return i;
            offset += (*lines_)[i].size();
        }
        return lines_->size();
    }

private:
    static inline std::vector<std::string>* lines_ = nullptr;
};

TEST_F(AuditParallel, WholeLogsAndTails) {
    ASSERT_GT(joined(lines()).size(), std::size_t{1} << 20);
    expect_same(joined(lines()));
    std::vector<std::string> blanks = lines();
    blanks[boundary_line(4, 1) - 1] += "\n  \n\r\n";  // blank lines just before a segment
    blanks[boundary_line(4, 2)] = " \t" + blanks[boundary_line(4, 2)];
    expect_same(joined(blanks));
    std::string torn = joined(lines());
    torn += lines()[0].substr(0, 100);
    expect_same(torn);
    std::string kept = joined(lines());
    kept.pop_back();  // the last entry without its newline: never counted here
    expect_same(kept);
    // Continuing from a position, as an append's catch-up does.
    const std::vector<std::string> all = lines();
    const auto head = verify_audit_log_from(all[0] + all[1], {}).value();
    expect_same(joined(std::vector<std::string>(all.begin() + 2, all.end())), head);
}

TEST_F(AuditParallel, TheFirstFailureInFileOrderWherever) {
    const std::vector<std::size_t> places = {
        0, 1, 1500, boundary_line(4, 1), boundary_line(4, 1) - 1, boundary_line(4, 2), boundary_line(3, 2),
        boundary_line(2, 1), boundary_line(7, 6), 3999};
    for (const std::size_t at : places) {
        std::vector<std::string> garbage = lines();
        garbage[at] = "{}\n";
        expect_same(joined(garbage));
        std::vector<std::string> dropped = lines();
        dropped.erase(dropped.begin() + static_cast<std::ptrdiff_t>(at));
        expect_same(joined(dropped));
        std::vector<std::string> tampered = lines();
        tampered[at].replace(tampered[at].find("workflow-"), 9, "WORKFLOW-");
        expect_same(joined(tampered));
        // Two faults: the earlier one is reported, even when a later segment fails first.
        std::vector<std::string> both = tampered;
        both[3999] = "{}\n";
        expect_same(joined(both));
    }
}

}  // namespace
