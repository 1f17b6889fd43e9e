// The lines file helper of the audit log and the approval queue: the lock it holds is that
// of the file the path names, also when the file was replaced or removed between the open
// and the lock.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>

#include "pipeline/lines_file.hpp"
#include "pipeline_test_support.hpp"
#include "replaced_file_support.hpp"

namespace {

using namespace ozra::pipeline;
using pipeline_test::ScratchDir;
using pipeline_test::write_text;
using replaced_file::Replacement;

ozra::platform::FileIdentity identity_at(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Whether a lock of `operation` can be taken on the file at `path` right now, by another
// open of it (another process, as flock sees it).
bool lockable(const std::string& path, int operation) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const bool taken = ::flock(fd, operation | LOCK_NB) == 0;
    ::close(fd);
    return taken;
}

struct LockCase {
    const char* name;
    LinesLock lock;
    bool create;
    bool removed;  // the file is removed rather than replaced
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class LinesFileReplaced : public ::testing::TestWithParam<LockCase> {};

TEST_P(LinesFileReplaced, TheLockHeldIsThatOfTheFileThePathNames) {
    const LockCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir / "lines.jsonl";
    write_text(path, "old\n");
    Replacement replaced("lines-file-opened", path, 1, [&](const std::string&) -> std::optional<std::string> {
        if (c.removed) return std::nullopt;
        return "new\n";
    });
    auto lines = lock_lines_file(path, c.create, c.lock);
    ASSERT_TRUE(replaced.done());
    if (c.removed && !c.create) {
        ASSERT_FALSE(lines.has_value());
        EXPECT_TRUE(lines.error().not_found()) << lines.error().display();
        return;
    }
    ASSERT_TRUE(lines.has_value()) << lines.error().display();
    EXPECT_EQ(lines->identity, identity_at(path));
    EXPECT_EQ(ozra::platform::read_from(lines->file.get(), 0).value(), c.removed ? "" : "new\n");
    // Held on the file at the path; the file let go is free.
    EXPECT_FALSE(lockable(path, LOCK_EX));
    EXPECT_EQ(lockable(path, LOCK_SH), c.lock == LinesLock::Shared);
    EXPECT_TRUE(lockable(replaced.old_path(), LOCK_EX));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LinesFileReplaced,
    ::testing::Values(LockCase{"Exclusive", LinesLock::Exclusive, true, false},
                      LockCase{"Shared", LinesLock::Shared, false, false},
                      LockCase{"ExclusiveRemovedIsMadeAnew", LinesLock::Exclusive, true, true},
                      LockCase{"SharedRemovedIsMissing", LinesLock::Shared, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
