// Timings of the durable session files, run by `make bench`; `make test` runs them with
// --short (bench_support.hpp).
//
//   commit    commit_receipt on a session (audit line, stage, chain line, clear) against
//             the same run's six bare syncs of small files and folders, the ones a commit
//             cannot avoid (audit line, two cursor temporaries, two folders, chain line).
//             Goal: at most 1.3 times.
//   audit     opening a 10,000-line audit log, per line, against one audit_entry_hash plus
//             one line parse timed alone. Goal: at most 2 times.
//
// Both run in a scratch folder under TMPDIR (the disk whose syncs are being measured).
// Exit status 1 when a goal is missed (never with --short).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "json/record.hpp"
#include "keys/ed25519_signer.hpp"
#include "pipeline/audit_log.hpp"
#include "pipeline/chain_commit.hpp"
#include "pipeline/chain_line_bounds.hpp"
#include "pipeline/session_lock.hpp"
#include "protocol/audit_entry.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/domain_tags.hpp"
#include "protocol/receipt_signer.hpp"
#include "protocol/receipt_signing.hpp"

namespace {

using namespace ozra;
using bench::bare_syncs;
using bench::Clock;
using bench::median;
using bench::must;
using bench::seconds_since;

int bench_commit(const std::string& root, const bench::Mode& mode) {
    std::array<std::uint8_t, 32> seed{};
    const auto key = keys::Ed25519Signer::from_seed(seed);
    const protocol::OperatorSigner signer(key);
    const std::string chains = root + "/chains";
    auto sink = pipeline::AuditLogSink::open(root + "/audit.jsonl").value();

    const int round_count = mode.size(60, 3);
    std::vector<double> commits, bases;
    for (int i = 0; i < round_count; ++i) {
        auto opened = pipeline::open_session(chains, "bench").value();
        records::ActionContent c;
        c.action_version = std::string(protocol::ACTION_VERSION);
        c.action.tool_name = "t";
        c.action.workflow = "wf";
        c.action.account = "acct";
        c.session_id = "bench";
        c.seq = opened.cursor.last_seq ? *opened.cursor.last_seq + 1 : 0;
        if (opened.cursor.last_hash) c.prev_receipt_hash = opened.cursor.last_hash;
        const records::ActionReceipt receipt = protocol::assemble_action_receipt(signer, std::move(c)).value();

        const auto start = Clock::now();
        must(pipeline::commit_receipt(*sink, &opened.files, receipt, std::nullopt, &opened.cursor, pipeline::chain_line(receipt).value()).has_value(), "commit");
        commits.push_back(seconds_since(start));
        opened.lock.release();
        bases.push_back(bare_syncs(root));
    }
    const double commit = median(commits), base = median(bases), ratio = commit / base;
    std::printf("commit_receipt %.3f ms, six bare syncs %.3f ms, ratio %.2f (goal <= 1.3)\n", commit * 1e3, base * 1e3,
                ratio);
    return mode.goal(ratio <= 1.3);
}

int bench_audit_open(const std::string& root, const bench::Mode& mode) {
    const std::size_t line_count = mode.size<std::size_t>(10000, 200);
    const std::string path = root + "/audit-open.jsonl";
    std::string log;
    std::string prev(protocol::kAuditGenesisHash);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < line_count; ++i) {
        protocol::AuditEntry e{i, prev, {}, std::string(64, 'a'), "support-triage", "acct-42",
                               records::PolicyDecision::Allow, std::nullopt, records::TrustLevel::L0, 0,
                               "2025-06-30T12:00:00Z", "O2onvM62pC1io6jQKm8Nc2UyFXcd4kOmOsBIoYtZ2ik="};
        e.entry_hash = protocol::audit_entry_hash(e);
        prev = e.entry_hash;
        lines.push_back(pipeline::audit_entry_line(e));
        log += lines.back();
    }
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        must(fd >= 0 && ::write(fd, log.data(), log.size()) == static_cast<ssize_t>(log.size()), "log write");
        ::close(fd);
    }
    std::vector<double> opens, parts;
    for (int round = 0, rounds = mode.size(7, 2); round < rounds; ++round) {
        auto start = Clock::now();
        must(pipeline::AuditLogSink::open(path).has_value(), "audit open");
        opens.push_back(seconds_since(start) / static_cast<double>(line_count));

        start = Clock::now();
        std::size_t sink = 0;
        for (const std::string& line : lines) {
            auto entry = json::read_bytes<protocol::AuditEntry>(std::string_view(line).substr(0, line.size() - 1));
            must(entry.has_value(), "line parse");
            sink += protocol::audit_entry_hash(*entry).size();
        }
        parts.push_back(seconds_since(start) / static_cast<double>(line_count));
        must(sink == 64 * line_count, "hash");
    }
    const double open = median(opens), part = median(parts), ratio = open / part;
    std::printf("audit open %.2f us/line, hash + parse %.2f us/line, ratio %.2f (goal <= 2)\n", open * 1e6, part * 1e6,
                ratio);
    return mode.goal(ratio <= 2.0);
}

}  // namespace

int main(int argc, char** argv) {
    return bench::run_in_scratch(bench::parse_mode(argc, argv), {bench_commit, bench_audit_open});
}
