#pragma once
// Helpers for the durable-file tests: signed receipts chained the way the pipeline chains
// them, whole-file reads and writes, a structural check of a chain against its cursor,
// and forked children (the multi-process and kill -9 tests).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "keys/ed25519_signer.hpp"
#include "keys_test_support.hpp"
#include "pipeline/cursor_state.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/domain_tags.hpp"
#include "protocol/receipt_signer.hpp"
#include "protocol/receipt_signing.hpp"
#include "records/receipt_envelope.hpp"

namespace pipeline_test {

using ozra::records::ActionReceipt;
using ozra_test::ScratchDir;

inline const ozra::keys::Ed25519Signer& operator_key() {
    static const ozra::keys::Ed25519Signer key = [] {
        std::array<std::uint8_t, 32> seed{};
        seed.fill(7);
        return ozra::keys::Ed25519Signer::from_seed(seed);
    }();
    return key;
}

// A scratch folder in memory where there is one (/dev/shm): the multi-process and kill
// tests are about ordering and locking, not about the disk, and run many syncs.
class MemoryScratchDir : public ScratchDir {
public:
    MemoryScratchDir() : ScratchDir(memory_base()) {}

private:
    static std::string memory_base() {
        return std::filesystem::is_directory("/dev/shm") ? std::string("/dev/shm")
                                                         : std::filesystem::temp_directory_path().string();
    }
};

// An operator-signed action chained after `prior` (none: the session's first).
inline ActionReceipt make_receipt(const std::string& session, const ozra::records::ActionContent* prior,
                                  const std::string& tool = "tool") {
    ozra::records::ActionContent c;
    c.action_version = std::string(ozra::protocol::ACTION_VERSION);
    c.captured_at = "2025-01-02T03:04:05Z";
    c.action.verb = ozra::records::Verb::ToolCall;
    c.action.tool_name = tool;
    c.action.workflow = "wf";
    c.action.account = "acct";
    c.policy.rule_id = "r1";
    c.policy.rule_display = "allow r1";
    ozra::protocol::advance_chain_state(c, session, prior);
    ozra::protocol::OperatorSigner signer(operator_key());
    return ozra::protocol::assemble_action_receipt(signer, std::move(c)).value();
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Seqs 0, 1, ... in order, each link naming its predecessor's link hash, and the cursor
// naming the last link.
inline void expect_chain_matches_cursor(const std::vector<ActionReceipt>& chain,
                                        const ozra::pipeline::CursorState& cursor) {
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const auto& c = chain[i].content;
        ASSERT_EQ(c.seq.value_or(0), i) << "link " << i;
        if (i == 0) {
            EXPECT_FALSE(c.prev_receipt_hash.has_value());
        } else {
            ASSERT_EQ(c.prev_receipt_hash.value_or(""), ozra::protocol::receipt_link_hash(chain[i - 1].content))
                << "link " << i;
        }
    }
    if (chain.empty()) {
        EXPECT_FALSE(cursor.last_seq.has_value());
        return;
    }
    EXPECT_EQ(cursor.last_seq, chain.back().content.seq.value_or(0));
    EXPECT_EQ(cursor.last_hash, ozra::protocol::receipt_link_hash(chain.back().content));
}

// Runs `body` in a forked child that exits with the code it returns (98 when it throws).
inline pid_t start_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
            code = 98;
        }
        ::_exit(code);
    }
    return pid;
}

// The child's wait status.
inline int wait_child(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

inline int run_child(const std::function<int()>& body) { return wait_child(start_child(body)); }

// Runs `body` in `count` forked children held at one barrier until all are forked, so that
// they race; their wait statuses in the order they were started (none when no barrier).
inline std::vector<int> race_children(int count, const std::function<int()>& body) {
    std::array<int, 2> gate{};
    if (::pipe(gate.data()) != 0) return {};
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        children.push_back(start_child([&] {
            ::close(gate[1]);
            char c = 0;
            (void)!::read(gate[0], &c, 1);  // all start when the pipe closes
            return body();
        }));
    }
    ::close(gate[0]);
    ::close(gate[1]);
    std::vector<int> statuses;
    for (pid_t child : children) statuses.push_back(wait_child(child));
    return statuses;
}

// Whether some open file description waits for a flock on the inode (a "->" line of
// /proc/locks names a blocked request with its device and inode).
inline bool flock_waiter_on(ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string suffix = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
            line.find(suffix) != std::string::npos)
            return true;
    return false;
}

// Whether `condition` comes true within about ten seconds.
inline bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

inline ino_t inode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

}  // namespace pipeline_test
