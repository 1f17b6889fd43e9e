// Session files: the cursor's reading and indented form, its durable rewrite (the
// temporary name, injected failures), stage and clear, the session lock, the chain reader
// and the commit routines of the pipeline and the lifecycle.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "content_fixtures.hpp"
#include "pipeline/audit_log.hpp"
#include "pipeline/chain_commit.hpp"
#include "pipeline/chain_line_bounds.hpp"
#include "pipeline/chain_file.hpp"
#include "pipeline/session_files.hpp"
#include "pipeline/session_lock.hpp"
#include "pipeline_test_support.hpp"
#include "platform/fault_points.hpp"

namespace {

using namespace ozra::pipeline;
using ozra::records::ActionReceipt;
using pipeline_test::eventually;
using pipeline_test::flock_waiter_on;
using pipeline_test::inode_of;
using pipeline_test::make_receipt;
using pipeline_test::read_text;
using pipeline_test::ScratchDir;
using pipeline_test::write_text;
namespace fault = ozra::platform::fault;
namespace fs = std::filesystem;

// A receipt with fixture content and one Ed25519 signature. The signature holds placeholder key
// and signature text, and its last two members are empty, so they are left out of the written
// form.
ActionReceipt minimal_receipt() {
    ActionReceipt r;
    r.alg = "ozra-action/v2+ed25519";
    r.content = ozra::json::read_text<ozra::records::ActionContent>(content_fixtures::kMinimal).value();
    r.signatures.push_back({"Ed25519", "operator", "p", "s", std::nullopt, std::nullopt});
    return r;
}

// Link hashes as a cursor holds them: 64 lowercase hex digits.
const std::string kHashA(64, 'a');
// A second hash, for rewrites whose effect on the cursor must be visible.
const std::string kHashB(64, 'b');

// Layout computed outside this code: Python's json.dumps(value, indent=2).
const std::string kStagedCursor = R"({
  "session_id": "sess",
  "last_seq": 3,
  "last_hash": ")" + kHashA + R"(",
  "pending_push": {
    "alg": "ozra-action/v2+ed25519",
    "content": {
      "action_version": "",
      "captured_at": "",
      "agent_identity": "",
      "action": {
        "verb": "llm_call",
        "tool_name": "",
        "workflow": "",
        "account": "",
        "fields": {}
      },
      "policy": {
        "rule_id": "",
        "rule_display": "",
        "matched_conditions": [],
        "decision_path": "allow"
      },
      "trust_level": "L0",
      "action_hash": ""
    },
    "signatures": [
      {
        "algorithm": "Ed25519",
        "key_id": "operator",
        "public_key": "p",
        "signature": "s"
      }
    ]
  }
})";

// cursor_path makes the chains folder, nested folders included, and names every session file after
// the 64-hex-digit key of the session id. The key is case-sensitive. The temporary cursor name
// ends in the process id, so each process has its own.
TEST(SessionFiles, NamesFollowTheKeyHex) {
    ScratchDir dir;
    const std::string chains = dir / "data/chains";
    auto files = cursor_path(chains, "sess").value();
    EXPECT_TRUE(fs::is_directory(chains));
    const std::string hex = session_key_hex("sess");
    EXPECT_EQ(hex.size(), 64u);
    EXPECT_NE(hex, session_key_hex("Sess"));
    EXPECT_EQ(files.cursor_path, chains + "/" + hex + ".json");
    EXPECT_EQ(files.chain_path(), chains + "/" + hex + ".jsonl");
    EXPECT_EQ(files.lock_path(), chains + "/" + hex + ".lock");
    EXPECT_EQ(files.temp_cursor_path(), chains + "/" + hex + ".json.tmp." + std::to_string(::getpid()));
    EXPECT_EQ(chain_file_path(chains, "sess"), files.chain_path());

    // A plain file where a folder is needed makes cursor_path fail with ENOTDIR, and the message
    // names the chains path it tried.
    write_text(dir / "plain", "x");
    auto refused = cursor_path(dir / "plain/chains", "sess");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "session cursor I/O failed at " + (dir / "plain/chains") + ": " +
                                          ozra::platform::OsError::from_errno(ENOTDIR).display());
}

// The cursor is written with two-space indentation and its members in declaration order. Members
// without a value are left out, down to a cursor of just its session id, and the staged text reads
// back to the same state.
TEST(Cursor, StagedFormIsIndentedJsonAndReadsBack) {
    const CursorState state{"sess", 3, kHashA, minimal_receipt()};
    EXPECT_EQ(write_cursor_text(state), kStagedCursor);
    EXPECT_EQ(write_cursor_text(CursorState{"s", {}, {}, {}}), "{\n  \"session_id\": \"s\"\n}");

    ScratchDir dir;
    auto files = cursor_path(dir.path(), "sess").value();
    write_text(files.cursor_path, kStagedCursor);
    EXPECT_EQ(load_cursor_state(files).value(), state);
}

// One cursor text and the part of the error it must give after the common prefix, or an empty
// error when it must read.
struct CursorCase {
    const char* name;
    std::string text;
    std::string error;  // empty: reads
};

class CursorReading : public ::testing::TestWithParam<CursorCase> {};

// The corrupt-cursor prefix names the cursor path, so each case only spells out what follows it.
TEST_P(CursorReading, ReadsOrNamesTheFault) {
    ScratchDir dir;
    auto files = cursor_path(dir.path(), "sess").value();
    write_text(files.cursor_path, GetParam().text);
    auto state = load_cursor_state(files);
    if (GetParam().error.empty()) {
        ASSERT_TRUE(state.has_value()) << state.error().text();
        EXPECT_EQ(state->session_id, "sess");
    } else {
        ASSERT_FALSE(state.has_value());
        EXPECT_EQ(state.error().text(), "session cursor is corrupt at " + files.cursor_path + ": " + GetParam().error);
    }
}

// Reading the top level is lenient: unknown keys are skipped, a null pending_push reads as none,
// and two of the four array elements are enough. The staged receipt is strict about its keys.
// Another session's id, or a last_hash that is not 64 lowercase hex digits, is refused after
// parsing. The repeated session_id is reported where it ends, column 33, and the x after the
// object and a blank is reported at 23.
INSTANTIATE_TEST_SUITE_P(
    Cursor, CursorReading,
    ::testing::Values(
        CursorCase{"Settled", R"({"session_id":"sess","last_seq":0,"last_hash":")" + kHashA + R"("})", ""},
        CursorCase{"UnknownKey", R"({"session_id":"sess","extra":[1]})", ""},
        CursorCase{"NullPending", R"({"session_id":"sess","pending_push":null})", ""},
        CursorCase{"ShortArray", R"(["sess",1])", ""},
        CursorCase{"Empty", "{}", "missing field `session_id` at line 1 column 2"},
        CursorCase{"EmptyArray", "[]", "invalid length 0, expected struct CursorState with 4 elements at line 1 column 2"},
        CursorCase{"Repeated", R"({"session_id":"sess","session_id":"sess"})", "duplicate field `session_id` at line 1 column 33"},
        CursorCase{"Trailing", R"({"session_id":"sess"} x)", "trailing characters at line 1 column 23"},
        CursorCase{"OtherSession", R"({"session_id":"other"})", "cursor session_id other != opened session sess"},
        CursorCase{"LastHashNotADigest", R"({"session_id":"sess","last_seq":0,"last_hash":"zz"})",
                   "cursor last_hash is not 64 lowercase hex digits"},
        CursorCase{"LastHashUppercase", R"({"session_id":"sess","last_hash":")" + std::string(64, 'A') + R"("})",
                   "cursor last_hash is not 64 lowercase hex digits"},
        CursorCase{"PendingUnknownKey", R"({"session_id":"sess","pending_push":{"alg":"a","content":)" +
                                            content_fixtures::kMinimal + R"(,"signatures":[],"x":1}})",
                   "unknown field `x`, expected one of `alg`, `content`, `signatures`, `transparency` at line 1 column "
                   "344"}),
    [](const auto& info) { return std::string(info.param.name); });

// Clearing when there is no cursor file does nothing, so no file appears.
TEST(Cursor, StageRefusesAStagedCursorAndClearOnlyWritesWhenStaged) {
    ScratchDir dir;
    auto files = cursor_path(dir.path(), "sess").value();
    ASSERT_TRUE(clear_pending_receipt(files).has_value());
    EXPECT_FALSE(fs::exists(files.cursor_path));  // nothing to clear: nothing written

    const ActionReceipt r = minimal_receipt();
    // Staging writes the seq, hash and receipt as exactly the text write_cursor_text gives for
    // them.
    ASSERT_TRUE(stage_pending_receipt(files, r, 3, kHashA).has_value());
    auto staged = load_cursor_state(files).value();
    EXPECT_EQ(read_text(files.cursor_path), write_cursor_text(CursorState{"sess", 3, kHashA, r}));

    // A second stage is refused while a receipt is staged, and the staged cursor stays as it was.
    auto again = stage_pending_receipt(files, r, 4, kHashB);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text(),
              "an uncommitted pending_push already exists at " + files.cursor_path + "; recover it first");
    EXPECT_EQ(load_cursor_state(files).value(), staged);

    // Clearing keeps last_seq and last_hash and drops only the staged receipt.
    ASSERT_TRUE(clear_pending_receipt(files).has_value());
    EXPECT_EQ(read_text(files.cursor_path), write_cursor_text(CursorState{"sess", 3, kHashA, {}}));
    struct stat before {};
    ::stat(files.cursor_path.c_str(), &before);
    // A rewrite goes through the temporary file and a rename, which gives the cursor a new inode.
    // The unchanged inode therefore shows that clearing a settled cursor wrote nothing.
    ASSERT_TRUE(clear_pending_receipt(files).has_value());
    struct stat after {};
    ::stat(files.cursor_path.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);  // not rewritten
    EXPECT_FALSE(fs::exists(files.temp_cursor_path()));
}

// A symbolic link at the temporary name must not be written through. The cursor is still written
// and the link's target keeps its bytes. The link itself is gone, which symlink_status checks
// without following it.
TEST(Cursor, LinkPlantedAtTheTemporaryNameIsNeverFollowed) {
    ScratchDir dir;
    auto files = cursor_path(dir / "chains", "sess").value();
    const std::string victim = dir / "identity.key";
    write_text(victim, "secret seed bytes");
    fs::create_symlink(victim, files.temp_cursor_path());
    ASSERT_TRUE(write_cursor_state(files, CursorState{"sess", 0, kHashA, {}}).has_value());
    EXPECT_EQ(read_text(victim), "secret seed bytes");
    EXPECT_EQ(load_cursor_state(files).value(), (CursorState{"sess", 0, kHashA, {}}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(files.temp_cursor_path())));
}

// One injected rewrite failure: the operation, its errno, and whether the message must name the
// temporary file or the cursor.
struct RewriteFault {
    const char* name;
    fault::Op op;
    int error;
    bool at_temp;  // the error names the temporary file (else the cursor)
};

class CursorRewriteFaults : public ::testing::TestWithParam<RewriteFault> {};

// The settled cursor written first must survive the failed rewrite byte for byte, and the failed
// rewrite must remove its temporary file.
TEST_P(CursorRewriteFaults, LeaveThePreviousCursorAndNoTemporaryFile) {
    ScratchDir dir;
    auto files = cursor_path(dir.path(), "sess").value();
    ASSERT_TRUE(write_cursor_state(files, CursorState{"sess", 0, kHashA, {}}).has_value());
    const std::string before = read_text(files.cursor_path);

    fault::arm_error(GetParam().op, GetParam().error);
    auto written = write_cursor_state(files, CursorState{"sess", 1, kHashB, {}});
    // Disarming right away means only the rewrite meets the injected error, not the reads that
    // check its result.
    fault::disarm();
    ASSERT_FALSE(written.has_value());
    const std::string where = GetParam().at_temp ? files.temp_cursor_path() : files.cursor_path;
    EXPECT_EQ(written.error().text(), "session cursor I/O failed at " + where + ": " +
                                          ozra::platform::OsError::from_errno(GetParam().error).display());
    EXPECT_EQ(read_text(files.cursor_path), before);
    EXPECT_FALSE(fs::exists(files.temp_cursor_path()));
}

// Write and sync failures fall on the temporary file, so the message names it. A failed rename is
// reported at the cursor's own name.
INSTANTIATE_TEST_SUITE_P(Cursor, CursorRewriteFaults,
                         ::testing::Values(RewriteFault{"WriteNoSpace", fault::Op::Write, ENOSPC, true},
                                           RewriteFault{"SyncIo", fault::Op::Sync, EIO, true},
                                           RewriteFault{"RenameIo", fault::Op::Rename, EIO, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// open_session takes the session lock and reads the cursor, which for a new session holds only its
// id.
TEST(SessionLock, OpeningLocksAndRefusesAStagedCursor) {
    ScratchDir dir;
    const std::string chains = dir / "chains";
    {
        auto opened = open_session(chains, "sess").value();
        EXPECT_TRUE(opened.lock.held());
        EXPECT_EQ(opened.cursor, (CursorState{"sess", {}, {}, {}}));
        EXPECT_TRUE(fs::exists(opened.files.lock_path()));
        // The chain is made, empty, for every writer of the session to lock (0666 before the
        // umask, one name), and the session's files name it as the one locked.
        struct stat chain {};
        ASSERT_EQ(::stat(opened.files.chain_path().c_str(), &chain), 0);
        // The umask can only be read by setting it, so it is set to 0 and straight back to the old
        // mask.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        EXPECT_EQ(chain.st_mode & 07777, 0666 & ~mask);
        EXPECT_EQ(chain.st_size, 0);
        EXPECT_EQ(chain.st_nlink, 1u);
        // The held identity is the device and inode of the chain just made. A later writer uses it
        // to tell whether the chain at the path is still the file it locked.
        EXPECT_EQ(opened.files.locked_chain,
                  (ozra::platform::FileIdentity{static_cast<std::uint64_t>(chain.st_dev),
                                                static_cast<std::uint64_t>(chain.st_ino)}));
        // Another process waits for the lock, on either file.
        for (const std::string& path : {opened.files.lock_path(), opened.files.chain_path()}) {
            const int status = pipeline_test::run_child([&] {
                auto fd = ozra::platform::open_file(path, O_RDONLY).value();
                return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 ? 1 : (errno == EWOULDBLOCK ? 0 : 2);
            });
            EXPECT_EQ(WEXITSTATUS(status), 0) << path;
        }
    }
    // The lock was released as the scope closed. Staging a receipt now makes the next open_session
    // refuse with PendingExists.
    auto files = cursor_path(chains, "sess").value();
    ASSERT_TRUE(stage_pending_receipt(files, minimal_receipt(), 0, kHashA).has_value());
    auto refused = open_session(chains, "sess");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, SessionCursorError::Kind::PendingExists);
    // The refusal released the lock.
    auto fd = ozra::platform::open_file(files.lock_path(), O_RDWR).value();
    EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
}

// A waiter whose lock file is removed while it waits wakes holding a lock nobody else
// sees: it gives it up and takes the lock on a file at the path.
TEST(SessionLock, AWaiterWhoseLockFileWasRemovedLocksTheFileAtThePath) {
    // flock_waiter_on reads /proc/locks to see a writer blocked on a given inode, so the test
    // cannot run without that file.
    if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "no /proc/locks to see a waiter";
    ScratchDir dir;
    const SessionFiles files = cursor_path(dir / "chains", "sess").value();
    auto first = SessionLock::acquire(files).value();
    // This is the inode the waiter blocks on, taken before the file is unlinked.
    const ino_t old_inode = inode_of(files.lock_path());

    std::atomic<bool> probed = false;
    std::thread waiter([&] {
        auto lock = SessionLock::acquire(files);
        ASSERT_TRUE(lock.has_value()) << lock.error().text();
        // Held on the file at the path: nobody else can take that one now.
        auto probe = ozra::platform::open_file(files.lock_path(), O_RDWR);
        ASSERT_TRUE(probe.has_value()) << probe.error().display();
        EXPECT_NE(::flock(probe->get(), LOCK_EX | LOCK_NB), 0);
        probed = true;
    });
    // The file is unlinked only once the waiter is seen blocked on the old inode, so the waiter
    // surely opened the file that is then removed.
    ASSERT_TRUE(eventually([&] { return flock_waiter_on(old_inode); }));
    ASSERT_EQ(::unlink(files.lock_path().c_str()), 0);
    // Releasing wakes the waiter on the unlinked file, and it must then lock the file now at the
    // path; the probe inside the thread checks this.
    first.release();
    waiter.join();
    // The flag shows the thread ran its checks to the end, since a failed ASSERT in the thread
    // only returns from the lambda.
    EXPECT_TRUE(probed);
}

// A clean-up that deletes the lock file while a writer holds it: the next writer makes a
// new lock file, and still waits for the first, on the chain file, which the clean-up left
// alone and which the first writer made if the session had none. Only a chain that cannot
// be opened (a folder in its place) has the chains folder held instead; a writer that made
// the lock file waits for that folder once, also when a chain has since been put there.
TEST(SessionLock, TheNextWriterWaitsForAHolderWhoseLockFileWasDeleted) {
    if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "no /proc/locks to see a waiter";
    // The chain can be in one of four states. It may be missing, in which case the first writer
    // makes it, or already begun as an empty file. A folder may stand at its name, or the folder
    // may be swapped for a file after the first writer locked.
    enum class Chain { None, Begun, Unopenable, PutThereByTheHolder };
    for (const Chain chain : {Chain::None, Chain::Begun, Chain::Unopenable, Chain::PutThereByTheHolder}) {
        SCOPED_TRACE(static_cast<int>(chain));
        ScratchDir dir;
        const SessionFiles files = cursor_path(dir / "chains", "sess").value();
        if (chain == Chain::Begun) write_text(files.chain_path(), "");
        const bool folder_held = chain == Chain::Unopenable || chain == Chain::PutThereByTheHolder;
        if (folder_held) fs::create_directory(files.chain_path());
        auto first = SessionLock::acquire(files).value();
        // A held chain identity means the chain file itself was locked. With a folder at the
        // chain's name there is none, and the chains folder is held instead.
        EXPECT_EQ(first.locked_chain().has_value(), !folder_held);
        // The swap happens after the first writer locked the chains folder, so the next writer
        // finds a file but must still wait on the folder.
        if (chain == Chain::PutThereByTheHolder) {
            fs::remove(files.chain_path());
            write_text(files.chain_path(), "");
        }
        // The clean-up removes only the lock file.
        ASSERT_EQ(::unlink(files.lock_path().c_str()), 0);

        std::atomic<bool> acquired = false;
        std::thread next([&] {
            auto lock = SessionLock::acquire(files);
            ASSERT_TRUE(lock.has_value()) << lock.error().text();
            acquired = true;
        });
        // The next writer must be seen waiting on this inode: the chains folder when it was held,
        // else the chain file.
        const ino_t held = inode_of(folder_held ? files.chains_dir : files.chain_path());
        EXPECT_TRUE(eventually([&] { return flock_waiter_on(held); }));
        // It is still waiting while the first writer holds on.
        EXPECT_FALSE(acquired);
        first.release();
        next.join();
        EXPECT_TRUE(acquired);
    }
}

// A writer of one session never waits for a writer of another, whether or not either
// session's chain has begun: only the making of a chain takes the chains folder's lock.
TEST(SessionLock, SessionsLockIndependentlyTheirFirstWritersIncluded) {
    // Running both with and without chain files covers the writer that must make a chain as well
    // as the one that finds it.
    for (const bool begun : {false, true}) {
        SCOPED_TRACE(begun ? "chains begun" : "no chain yet");
        ScratchDir dir;
        const SessionFiles a = cursor_path(dir / "chains", "a").value();
        const SessionFiles b = cursor_path(dir / "chains", "b").value();
        if (begun) {
            write_text(a.chain_path(), "");
            write_text(b.chain_path(), "");
        }
        auto first = SessionLock::acquire(a).value();
        std::atomic<bool> acquired = false;
        std::thread second([&] {
            auto lock = SessionLock::acquire(b);
            ASSERT_TRUE(lock.has_value()) << lock.error().text();
            acquired = true;
        });
        // The second session's writer gets its lock while the first still holds its own.
        EXPECT_TRUE(eventually([&] { return acquired.load(); }));
        first.release();  // lets a second writer that waited for it finish
        second.join();
    }
}

// An unlock that fails with EIO writes exactly one stderr line naming the lock file and the error,
// and the lock counts as released anyway.
TEST(SessionLock, FailedReleaseWritesOneNote) {
    ScratchDir dir;
    auto opened = open_session(dir.path(), "sess").value();
    ::testing::internal::CaptureStderr();
    fault::arm_error(fault::Op::Unlock, EIO);
    opened.lock.release();
    fault::disarm();
    const std::string note = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(note, "ozra: failed to explicitly release session append lock at " + opened.files.lock_path() + ": " +
                        ozra::platform::OsError::from_errno(EIO).display() + "\n");
    EXPECT_FALSE(opened.lock.held());
}

TEST(ChainRead, LinesAsTheReaderTakesThem) {
    ScratchDir dir;
    // A missing chain file, or even a missing folder, reads as an empty chain rather than an
    // error.
    EXPECT_TRUE(read_session_chain(dir.path(), "sess").value().empty());  // no file
    EXPECT_TRUE(read_session_chain(dir / "missing/folder", "sess").value().empty());

    // Two linked receipts, the second following the first one's content.
    const ActionReceipt r0 = make_receipt("sess", nullptr);
    const ActionReceipt r1 = make_receipt("sess", &r0.content);
    const std::string l0 = ozra::records::write_action_receipt_json(r0);
    const std::string l1 = ozra::records::write_action_receipt_json(r1);
    // Blank lines, CR LF, blanks and Unicode white space (NBSP, U+3000) around a line, and
    // a last line without "\n".
    write_text(chain_file_path(dir.path(), "sess"),
               "\n  \n" + std::string("\xC2\xA0 ") + l0 + "\t\r\n\xE3\x80\x80\n" + l1);
    // Blank lines and white space around each line, the given Unicode blanks included, are
    // dropped, and the last line needs no newline.
    auto chain = read_session_chain(dir.path(), "sess").value();
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], r0);
    EXPECT_EQ(chain[1], r1);
}

TEST(ChainRead, Failures) {
    ScratchDir dir;
    const std::string path = chain_file_path(dir.path(), "sess");
    // A chain line is strict: an unknown key is refused at the end of that key, column 8, right
    // after the opening brace and the quoted "extra".
    std::string unknown = ozra::records::write_action_receipt_json(make_receipt("sess", nullptr));
    unknown.insert(1, R"("extra":1,)");
    write_text(path, unknown + "\n");
    EXPECT_EQ(read_session_chain(dir.path(), "sess").error(),
              "parse chain receipt: unknown field `extra`, expected one of `alg`, `content`, `signatures`, "
              "`transparency` at line 1 column 8");

    // A byte that is not valid UTF-8 fails as a read of the file, not as the parse of a line.
    write_text(path, "\n{\"alg\":\"\xFF\"}\n");
    EXPECT_EQ(read_session_chain(dir.path(), "sess").error(), "read chain file: stream did not contain valid UTF-8");

    // A folder at the chain's name is refused, with its path in the message.
    fs::remove(path);
    fs::create_directory(path);
    auto folder = read_session_chain(dir.path(), "sess");
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), "open chain file " + path + ": " + path + " is a directory, not a regular file");

    // The path is built with an explicit length of 3 so that it holds a NUL byte, which is
    // refused.
    auto nul = read_session_chain(std::string("a\0b", 3), "sess");
    ASSERT_FALSE(nul.has_value());
    EXPECT_NE(nul.error().find("path contains a NUL byte"), std::string::npos);
}

// A sink that records what the commit hands it, or fails.
class RecordingSink final : public Sink {
public:
    std::expected<std::string, std::string> append(const AuditEntryContent& c) override {
        if (fail) return std::unexpected(std::string("boom"));
        entries.push_back(c);
        return std::string("hash");
    }
    bool fail = false;
    std::vector<AuditEntryContent> entries;
};

// A full commit on a fresh session creates the chain and cursor, writes the receipt's line to the
// chain and one verifying entry to the audit log, and settles the cursor at seq 0 on the receipt's
// link hash.
TEST(Commit, FirstActionCreatesTheSessionFilesAndSettlesTheCursor) {
    ScratchDir dir;
    const std::string chains = dir / "data/chains";
    ASSERT_TRUE(fs::create_directories(dir / "data"));
    auto audit = AuditLogSink::open(dir / "data/audit.jsonl").value();
    auto opened = open_session(chains, "sess").value();
    ActionReceipt r = make_receipt("sess", nullptr);
    // With a signature whose key id is exactly "approver", the audit line records trust level L1.
    // The next test's "Approver" key id stays at L0.
    r.signatures.push_back({"Ed25519", "approver", "k", "s", std::nullopt, std::nullopt});
    ozra::records::RedactionRecord redaction;
    // Two markers give the audit entry a redaction_count of 2.
    redaction.markers.resize(2);
    ASSERT_TRUE(commit_receipt(*audit, &opened.files, r, redaction, &opened.cursor, chain_line(r).value()).has_value());
    opened.lock.release();

    const CursorState cursor = load_cursor_state(opened.files).value();
    EXPECT_EQ(cursor, (CursorState{"sess", 0, ozra::protocol::receipt_link_hash(r.content), {}}));
    EXPECT_EQ(read_text(opened.files.chain_path()), ozra::records::write_action_receipt_json(r) + "\n");
    auto log = verify_audit_log(read_text(dir / "data/audit.jsonl")).value();
    EXPECT_EQ(log.next_seq, 1u);
    EXPECT_NE(read_text(dir / "data/audit.jsonl").find(R"("trust_level":"L1","redaction_count":2,)"), std::string::npos);
}

// The audit entry takes its hash, workflow and account from the receipt. The gate decision comes
// from the policy's decision path and the approver decision from the approver record. It records
// the capture time and agent identity as recorded_at and signing_key_id, and counts no redactions
// when none are given.
TEST(Commit, AuditEntryContentFromTheReceipt) {
    ActionReceipt r = make_receipt("sess", nullptr);
    r.content.approver_decision = ozra::records::ApproverRecord{ozra::records::ApproverDecision::Rejected, "a", "", "t", {}};
    r.content.policy.decision_path = ozra::records::PolicyDecision::RequireApproval;
    r.signatures.push_back({"Ed25519", "Approver", "k", "s", std::nullopt, std::nullopt});  // not exactly "approver"
    const AuditEntryContent c = audit_entry_content(r, std::nullopt);
    EXPECT_EQ(c.action_hash, r.content.action_hash);
    EXPECT_EQ(c.workflow, "wf");
    EXPECT_EQ(c.account, "acct");
    EXPECT_EQ(c.gate_decision, ozra::records::PolicyDecision::RequireApproval);
    EXPECT_EQ(c.approver_decision, ozra::records::ApproverDecision::Rejected);
    EXPECT_EQ(c.trust_level, ozra::records::TrustLevel::L0);
    EXPECT_EQ(c.redaction_count, 0u);
    EXPECT_EQ(c.recorded_at, r.content.captured_at);
    EXPECT_EQ(c.signing_key_id, r.content.agent_identity);
}

// A failing sink stops the commit before any session file is written, so the folder stays empty.
TEST(Commit, FailedAuditWritesNothingElseStandaloneWritesNoChain) {
    ScratchDir dir;
    RecordingSink sink;
    sink.fail = true;
    const CursorState cursor{"sess", {}, {}, {}};
    const ActionReceipt r = make_receipt("sess", nullptr);
    const SessionFiles files = cursor_path(dir.path(), "sess").value();
    auto failed = commit_receipt(sink, &files, r, std::nullopt, &cursor, chain_line(r).value());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(), "audit append failed: boom");
    EXPECT_TRUE(fs::is_empty(dir.path()));

    sink.fail = false;
    // With no session files, no cursor and no chain line, a standalone commit only appends to the
    // audit sink.
    ASSERT_TRUE(commit_receipt(sink, &files, r, std::nullopt, nullptr, {}).has_value());
    EXPECT_EQ(sink.entries.size(), 1u);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The chain file cannot be opened: the audit entry stands and the cursor holds the
// receipt staged, so that the session refuses every further action until it is repaired.
// A lifecycle link, which nothing else records, is refused with nothing written.
TEST(Commit, ChainThatIsNoFileLeavesTheAuditedReceiptStaged) {
    ScratchDir dir;
    RecordingSink sink;
    auto files = cursor_path(dir.path(), "sess").value();
    fs::create_directory(files.chain_path());
    const ActionReceipt r = make_receipt("sess", nullptr);
    const std::string refusal = "session cursor I/O failed at " + files.chain_path() + ": " + files.chain_path() +
                                " is a directory, not a regular file";

    // The lifecycle append is refused before writing anything, so no cursor appears.
    auto refused = append_session_receipt(dir.path(), "sess", r);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "open chain file " + files.chain_path() + ": " + files.chain_path() +
                                   " is a directory, not a regular file");
    EXPECT_FALSE(fs::exists(files.cursor_path));

    const CursorState cursor{"sess", {}, {}, {}};
    // The action commit audits first, then stages the receipt, and only then fails to open the
    // chain. The result is one audit entry, a staged cursor and a bind-failure message.
    auto failed = commit_receipt(sink, &files, r, std::nullopt, &cursor, chain_line(r).value());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(), "session chain bind failed: " + refusal);
    EXPECT_EQ(sink.entries.size(), 1u);
    EXPECT_EQ(load_cursor_state(files).value().pending_push, r);
    // The staged receipt keeps the session from being opened again.
    auto open = open_session(dir.path(), "sess");
    ASSERT_FALSE(open.has_value());
    EXPECT_EQ(open.error().text(),
              "an uncommitted pending_push already exists at " + files.cursor_path + "; recover it first");
}

// A chain file moved over, or removed, while its writer holds the session lock is not the
// file the lock holds: the writer reads and appends to neither, and says so. (The next
// writer locks the file now at the chain's name without waiting for this one.)
TEST(SessionLock, AWriterRefusesAChainPutInPlaceOfTheOneItLocked) {
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "replaced");
        ScratchDir dir;
        const std::string chains = dir / "chains";
        const ActionReceipt r0 = make_receipt("sess", nullptr);
        ASSERT_TRUE(append_session_receipt(chains, "sess", r0).has_value());
        auto opened = open_session(chains, "sess").value();
        const std::string chain = opened.files.chain_path();
        const std::string before = read_text(chain);
        // Removal leaves no chain. Replacement renames a copy over it, giving the same bytes on a
        // new inode.
        if (removed) {
            fs::remove(chain);
        } else {
            write_text(chain + ".copy", before);
            fs::rename(chain + ".copy", chain);
        }
        const std::string refusal = chain + " was replaced or removed while its session was locked";

        // The file at the chain's name is checked against the identity locked at open, so
        // identical bytes are not enough.
        auto read = open_chain_file(opened.files, ChainUse::Extend);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), "open chain file " + chain + ": " + refusal);
        const ActionReceipt r1 = make_receipt("sess", &r0.content);
        auto appended = append_session_receipt(opened.files, opened.cursor, r1, chain_line(r1).value());
        ASSERT_FALSE(appended.has_value());
        EXPECT_EQ(appended.error(), "open chain file " + chain + ": " + refusal);
        RecordingSink sink;
        // The commit still audits and stages before the chain is refused, as when a folder stands
        // in the chain's place.
        auto committed = commit_receipt(sink, &opened.files, r1, std::nullopt, &opened.cursor, chain_line(r1).value());
        ASSERT_FALSE(committed.has_value());
        EXPECT_EQ(committed.error().text(), "session chain bind failed: session cursor I/O failed at " + chain + ": " +
                                                refusal);
        // Neither the removed chain nor the replaced one receives the new line.
        EXPECT_EQ(fs::exists(chain) ? read_text(chain) : "", removed ? "" : before);
        // The audited receipt stays staged, as for any chain that cannot be appended to.
        EXPECT_EQ(load_cursor_state(opened.files).value().pending_push, r1);
    }
}

// Two lifecycle appends in a row each settle the cursor, and the first one makes the chains
// folder.
TEST(LifecycleAppend, SettlesTheCursorOnTheAppendedReceipt) {
    ScratchDir dir;
    const std::string chains = dir / "chains";  // created by the append
    const ActionReceipt r0 = make_receipt("sess", nullptr);
    const ActionReceipt r1 = make_receipt("sess", &r0.content);
    ASSERT_TRUE(append_session_receipt(chains, "sess", r0).has_value());
    ASSERT_TRUE(append_session_receipt(chains, "sess", r1).has_value());
    auto files = cursor_path(chains, "sess").value();
    const CursorState cursor = load_cursor_state(files).value();
    EXPECT_FALSE(cursor.pending_push.has_value());
    pipeline_test::expect_chain_matches_cursor(read_session_chain(chains, "sess").value(), cursor);
}

// Where a failed lifecycle append leaves the session: untouched, with the new receipt staged, or
// already moved on to it.
enum class Left { Unchanged, Staged, Advanced };

// One injected ENOSPC: the operation, which occurrence of it within the append, the text the error
// must start with, and where the session is left.
struct LifecycleFault {
    const char* name;
    fault::Op op;
    int occurrence;  // of that operation within the append
    std::string prefix;
    Left left;
};

class LifecycleAppendFaults : public ::testing::TestWithParam<LifecycleFault> {};

// A failure before the staging rename lands leaves the session untouched. From the folder sync
// after staging through the sync of the clearing write, the receipt stays staged. Only a failed
// folder sync after the clearing rename finds the cursor already cleared and matching the chain.
TEST_P(LifecycleAppendFaults, ReportTheStepAndLeaveASettledOrStagedCursor) {
    ScratchDir dir;
    const ActionReceipt r0 = make_receipt("sess", nullptr);
    // A settled first link makes the faulty append a second one, so Unchanged compares against
    // real files.
    ASSERT_TRUE(append_session_receipt(dir.path(), "sess", r0).has_value());
    auto files = cursor_path(dir.path(), "sess").value();
    const std::string chain_before = read_text(files.chain_path());
    const std::string cursor_before = read_text(files.cursor_path);
    const ActionReceipt r1 = make_receipt("sess", &r0.content);

    // Arming follows the setup append, so the occurrence counts only operations of the append
    // under test.
    fault::arm_error(GetParam().op, ENOSPC, GetParam().occurrence);
    auto failed = append_session_receipt(dir.path(), "sess", r1);
    fault::disarm();
    ASSERT_FALSE(failed.has_value());
    // rfind from position 0 tests that the error starts with the step's prefix.
    EXPECT_EQ(failed.error().rfind(GetParam().prefix, 0), 0u) << failed.error();
    EXPECT_NE(failed.error().find(ozra::platform::OsError::from_errno(ENOSPC).display()), std::string::npos);
    // Whatever step failed, no temporary cursor is left behind.
    EXPECT_FALSE(fs::exists(files.temp_cursor_path()));
    // Whatever step failed, the cursor must still load.
    const CursorState cursor = load_cursor_state(files).value();
    switch (GetParam().left) {
        case Left::Unchanged:
            EXPECT_EQ(read_text(files.cursor_path), cursor_before);
            EXPECT_EQ(read_text(files.chain_path()), chain_before);
            break;
        case Left::Staged:
            EXPECT_EQ(cursor.pending_push, r1);
            break;
        case Left::Advanced:  // done, but its last step could not be made durable
            EXPECT_FALSE(cursor.pending_push.has_value());
            pipeline_test::expect_chain_matches_cursor(read_session_chain(dir.path(), "sess").value(), cursor);
            break;
    }
}

// Writes in an append: stage temporary, chain line, clear temporary. Syncs: stage
// temporary, folder, chain line, clear temporary, folder.
INSTANTIATE_TEST_SUITE_P(
    Lifecycle, LifecycleAppendFaults,
    ::testing::Values(
        LifecycleFault{"StageWrite", fault::Op::Write, 1, "cursor stage: session cursor I/O failed at ", Left::Unchanged},
        LifecycleFault{"StageRename", fault::Op::Rename, 1, "cursor stage: session cursor I/O failed at ", Left::Unchanged},
        LifecycleFault{"StageFolderSync", fault::Op::Sync, 2, "cursor stage: session cursor I/O failed at ", Left::Staged},
        LifecycleFault{"LineWrite", fault::Op::Write, 2, "write chain file: ", Left::Staged},
        LifecycleFault{"LineSync", fault::Op::Sync, 3, "write chain file: ", Left::Staged},
        LifecycleFault{"ClearSync", fault::Op::Sync, 4, "cursor commit: session cursor I/O failed at ", Left::Staged},
        LifecycleFault{"ClearFolderSync", fault::Op::Sync, 5, "cursor commit: session cursor I/O failed at ", Left::Advanced}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
