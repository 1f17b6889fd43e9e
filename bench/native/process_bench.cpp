// Timings of `process`, run by `make bench`; `make test` runs them with --short
// (bench_support.hpp).
//
//   process   one allowed, session-bound action (raw-seed key, five-rule policy, empty
//             audit log) against the same run's baseline: the six bare small syncs a
//             commit cannot avoid, two Ed25519 signatures (receipt and commitment), loading
//             the same key file and loading the same ozra.toml. Goal: at most 1.5 times;
//             on tmpfs (/dev/shm), where the syncs are nearly free, at most 2 times.
//   audit     the cost the audit log adds: `process` with a 10,000-line log minus
//             `process` with an empty one, against verifying those lines alone.
//             Goal: at most 2 times.
//
// They run in a scratch folder under TMPDIR (the tmpfs one in /dev/shm). Exit status 1 when a
// goal is missed (never with --short).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "keys/ed25519_signer.hpp"
#include "json/record.hpp"
#include "keys/key_file.hpp"
#include "pipeline/audit_log.hpp"
#include "pipeline/process.hpp"
#include "platform/files.hpp"
#include "policy/policy_loader.hpp"
#include "protocol/audit_entry.hpp"

namespace {

using namespace ozra;
using bench::bare_syncs;
using bench::Clock;
using bench::median;
using bench::must;
using bench::seconds_since;

std::string five_rules() {
    std::string text;
    const char* verbs[] = {"llm_call", "http_request", "tool_call", "tool_call", "tool_call"};
    const char* decisions[] = {"allow", "block", "redact", "block", "allow"};
    for (int i = 0; i < 5; ++i) {
        text += "[[rule]]\nid = 'r" + std::to_string(i) + "'\norder = " + std::to_string(i + 1) +
                "\nenabled = true\nsubject = { kind = 'any' }\nverb = '" + verbs[i] + "'\nscope = '*'\ndecision = '" +
                decisions[i] + "'\n";
        if (i == 2) text += "[[rule.conditions]]\nfield = 'secret'\nop = 'exists'\nvalue = true\n";
        if (i == 3) text += "[[rule.conditions]]\nfield = 'q'\nop = 'eq'\nvalue = 'forbidden'\n";
    }
    return text;
}

void write_file(const std::string& path, const std::string& bytes) {
    must(platform::write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
             .has_value(),
         "write file");
}

std::string read_file(const std::string& path) {
    auto contents = platform::read_file(path);
    must(contents.has_value(), "read file");
    return std::move(contents->bytes);
}

struct Project {
    std::string root;

    explicit Project(std::string path) : root(std::move(path)) {
        std::filesystem::create_directories(root + "/ozra-local-data");
        write_file(root + "/key.seed", std::string(32, '\x05'));
        write_file(root + "/ozra.toml", five_rules());
    }
    std::string audit() const { return root + "/ozra-local-data/audit.jsonl"; }

    // Each call its own action: a session takes one action once.
    double run() const {
        static int calls = 0;
        const std::string input =
            R"({"verb":"tool_call","tool_name":"search","workflow":"wf","account":"acct","session_id":"bench",)"
            R"("fields":{"q":"weather in Lisbon","limit":5,"call":)" +
            std::to_string(calls++) + "}}";
        const auto start = Clock::now();
        auto out = pipeline::process(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), root);
        const double took = seconds_since(start);
        must(out.has_value() && out->starts_with(R"({"status":"allowed")"), "process");
        return took;
    }
};


double baseline(const Project& p, const std::string& scratch) {
    const auto start = Clock::now();
    auto key = keys::load_key_file(p.root + "/key.seed", std::nullopt);
    must(key.has_value(), "load key");
    auto policy = policy::parse_policy(read_file(p.root + "/ozra.toml"));
    must(policy.has_value(), "parse policy");
    std::array<std::uint8_t, 600> message{};
    (void)key->sign_raw(message);
    (void)key->sign_raw(std::span(message).first(300));
    const double work = seconds_since(start);
    return work + bare_syncs(scratch);
}

// One allowed action against its baseline in `base`, the ratio held to `goal`.
int process_against_floor(const std::string& base, const bench::Mode& mode, const char* where, double goal) {
    const Project p(base + "/project");
    const std::string scratch = base + "/syncs";
    std::filesystem::create_directories(scratch);
    const int round_count = mode.size(40, 3);
    std::vector<double> runs, bases;
    for (int i = 0; i < round_count; ++i) {
        write_file(p.audit(), "");  // an empty audit log every time
        runs.push_back(p.run());
        bases.push_back(baseline(p, scratch));
    }
    const double run = median(runs), bare = median(bases), ratio = run / bare;
    std::printf("process (%s) %.3f ms, baseline %.3f ms, ratio %.2f (goal <= %.1f)\n", where, run * 1e3, bare * 1e3,
                ratio, goal);
    return mode.goal(ratio <= goal);
}

int bench_process(const std::string& base, const bench::Mode& mode) {
    return process_against_floor(base, mode, "TMPDIR", 1.5);
}

// The same on tmpfs, where the syncs cost next to nothing and what remains is the work
// and the system calls of `process` itself.
int bench_process_tmpfs(const std::string&, const bench::Mode& mode) {
    if (!std::filesystem::is_directory("/dev/shm")) return 0;
    std::string pattern = "/dev/shm/ozra-bench-XXXXXX";
    must(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    const int status = process_against_floor(pattern, mode, "tmpfs", 2.0);
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return status;
}

int bench_audit_growth(const std::string& base, const bench::Mode& mode) {
    const Project p(base + "/growth");
    const std::size_t line_count = mode.size<std::size_t>(10000, 100);
    // A real log: `process` writes its first line, the rest follow it, hash-chained.
    std::filesystem::remove(p.audit());
    p.run();
    std::string log = read_file(p.audit());
    auto position = pipeline::verify_audit_log(log).value();
    auto first = json::read_bytes<protocol::AuditEntry>(std::string_view(log).substr(0, log.size() - 1)).value();
    for (std::size_t i = 1; i < line_count; ++i) {
        protocol::AuditEntry e = first;
        e.seq = i;
        e.prev_hash = position.last_hash;
        e.entry_hash = protocol::audit_entry_hash(e);
        position.last_hash = e.entry_hash;
        log += pipeline::audit_entry_line(e);
    }
    std::vector<double> grown, empty, verify;
    for (int round = 0, rounds = mode.size(7, 2); round < rounds; ++round) {
        write_file(p.audit(), log);
        grown.push_back(p.run());
        write_file(p.audit(), "");
        empty.push_back(p.run());
        const auto start = Clock::now();
        must(pipeline::verify_audit_log(log).has_value(), "verify");
        verify.push_back(seconds_since(start));
    }
    const double added = median(grown) - median(empty), alone = median(verify), ratio = added / alone;
    std::printf("process at %zu audit lines minus at 0: %.3f ms, verifying them alone %.3f ms, ratio %.2f (goal <= 2)\n",
                line_count, added * 1e3, alone * 1e3, ratio);
    return mode.goal(ratio <= 2.0);
}

}  // namespace

int main(int argc, char** argv) {
    return bench::run_in_scratch(bench::parse_mode(argc, argv), {bench_process, bench_process_tmpfs, bench_audit_growth});
}
