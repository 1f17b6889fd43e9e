// The private scratch folder: where it is made, with which mode, and that it goes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "keys_test_support.hpp"
#include "platform/scratch_dir.hpp"

namespace {

using ozra::platform::ScratchDir;

// Two folders made under a fresh base named by TMPDIR must differ, sit directly in that base, keep
// the prefix and carry mode 0700, and dropping one holder must remove its whole tree.
TEST(ScratchDir, IsPrivateUniqueAndRemovedWithItsContent) {
    ozra_test::ScratchDir base;
    ozra_test::ScopedEnv tmpdir("TMPDIR", base.path());
    // A zero umask strips no bits at creation, so the 0700 checked below is the mode create itself
    // asked for; the old mask comes back before any assertion can end the test.
    const mode_t old = ::umask(0);
    auto first = ScratchDir::create("ozra-bundle-");
    auto second = ScratchDir::create("ozra-bundle-");
    ::umask(old);
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_NE(first->path(), second->path());
    EXPECT_EQ(std::filesystem::path(first->path()).parent_path(), std::filesystem::path(base.path()));
    EXPECT_TRUE(std::filesystem::path(first->path()).filename().string().starts_with("ozra-bundle-"));
    struct stat st {};
    ASSERT_EQ(::stat(first->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    const std::string kept = first->path();
    // A nested file left with mode 0 checks that removal still takes subfolders and what they
    // hold.
    std::filesystem::create_directories(kept + "/bundle/attachments");
    std::ofstream(kept + "/bundle/attachments/x") << "x";
    ::chmod((kept + "/bundle/attachments/x").c_str(), 0);
    {
        ScratchDir moved = std::move(*first);  // the moved-from holder removes nothing
    }
    // The folder is gone after the inner block while `first` still lives, so `moved` removed it,
    // and `second` is untouched.
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_TRUE(std::filesystem::exists(second->path()));
}

TEST(ScratchDir, TemporaryDirectoryComesFromTmpdir) {
    {
        ozra_test::ScopedEnv unset("TMPDIR", std::nullopt);
        EXPECT_EQ(ozra::platform::temporary_directory(), "/tmp");
    }
    ozra_test::ScopedEnv relative("TMPDIR", "some/where");
    EXPECT_EQ(ozra::platform::temporary_directory(), "some/where");
    // The relative folder does not exist, so create fails with the system's missing-path error
    // text.
    auto failed = ScratchDir::create("x-");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().display(), "No such file or directory (os error 2)");
}

}  // namespace
