// The file and text services the key files rest on: bounded reads, NUL-safe paths,
// directory creation and non-replacing publication.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/path.hpp"
#include "platform/utf8.hpp"
#include "keys_test_support.hpp"

namespace {

using ozra_test::ScratchDir;

TEST(PlatformFiles, ReadsNeverTakeMoreThanTheBufferButReportTheWholeLength) {
    ScratchDir dir;
    ozra_test::write_file(dir / "big", ozra_test::filled(100000, 7));
    std::array<std::uint8_t, 64> buffer{};
    const auto big = ozra::platform::read_file_prefix(dir / "big", buffer);
    ASSERT_TRUE(big.has_value());
    // read is capped at the 64-byte buffer while size reports the whole file, so a caller sees a
    // cut-off read by comparing the two.
    EXPECT_EQ(big->read, 64u);
    EXPECT_EQ(big->size, 100000u);

    ozra_test::write_file(dir / "small", ozra_test::filled(5, 1));
    const auto small = ozra::platform::read_file_prefix(dir / "small", buffer);
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->read, 5u);
    EXPECT_EQ(small->size, 5u);

    ozra_test::write_file(dir / "exact", ozra_test::filled(64, 1));
    const auto exact = ozra::platform::read_file_prefix(dir / "exact", buffer);
    ASSERT_TRUE(exact.has_value());
    // A file exactly the buffer's size reports size 64, the boundary between a whole read and a
    // cut-off one.
    EXPECT_EQ(exact->size, 64u);
}

TEST(PlatformFiles, EndlessDevicesAreRefusedNotRead) {
    std::array<std::uint8_t, 64> buffer{};
    // Both link modes give the same refusal, so the device-type check holds whether or not a final
    // symlink is followed.
    for (const auto link : {ozra::platform::FinalLink::Refuse, ozra::platform::FinalLink::Follow}) {
        const auto endless = ozra::platform::read_file_prefix("/dev/zero", buffer, link);
        ASSERT_FALSE(endless.has_value());
        EXPECT_EQ(endless.error().display(), "/dev/zero is a character device, not a regular file");
    }
}

TEST(PlatformFiles, PathsWithNulAreRefusedNotTruncated) {
    ScratchDir dir;
    ozra_test::write_file(dir / "a", ozra_test::filled(32, 1));
    // The part before the NUL names an existing file. The refusal therefore shows the NUL is
    // caught rather than the path being silently cut short.
    const std::string with_nul = dir / "a" + std::string(1, '\0') + "b";
    std::array<std::uint8_t, 64> buffer{};
    const auto read = ozra::platform::read_file_prefix(with_nul, buffer);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().display(), "path contains a NUL byte");
    EXPECT_FALSE(ozra::platform::stat_path(with_nul).has_value());
    EXPECT_FALSE(ozra::platform::create_directories(with_nul).has_value());
}

TEST(PlatformFiles, CreateDirectoriesReportsWhatItMade) {
    ScratchDir dir;
    const auto made = ozra::platform::create_directories(dir / "x/y//z/");
    ASSERT_TRUE(made.has_value());
    // The made paths come back parent first and built from the input as written, with the double
    // slash and trailing slash kept on the last one.
    EXPECT_EQ(*made, (std::vector<std::string>{dir / "x", dir / "x/y", dir / "x/y//z/"}));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "x/y/z"));
    const auto again = ozra::platform::create_directories(dir / "x/y/z");
    ASSERT_TRUE(again.has_value());
    // Existing directories are not an error, and since nothing new was made the list is empty.
    EXPECT_TRUE(again->empty());

    ozra_test::write_file(dir / "file", {1});
    const auto blocked = ozra::platform::create_directories(dir / "file/sub");
    ASSERT_FALSE(blocked.has_value());
    // A regular file in the middle of the path stops creation with ENOTDIR.
    EXPECT_EQ(blocked.error().code, ENOTDIR);
}

TEST(PlatformFiles, PublishNeverReplacesAndLeavesNoTemporaryFile) {
    ScratchDir dir;
    int n = 0;
    const auto next = [&] { return dir / (".tmp." + std::to_string(n++)); };
    const std::vector<std::uint8_t> first{1, 2, 3};
    // A file created with 0600 under this umask would get 0400, so finding 0600 shows the mode is
    // set regardless of the umask.
    const mode_t old_umask = ::umask(0277);  // would leave 0400 at creation
    const bool published = ozra::platform::publish_new_file(dir / "target", first, 0600, next).has_value();
    ::umask(old_umask);
    ASSERT_TRUE(published);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A single link means the temporary name does not remain as a second link to the target.
    EXPECT_EQ(st.st_nlink, 1u);

    const auto second = ozra::platform::publish_new_file(dir / "target", std::vector<std::uint8_t>{9}, 0600, next);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().path, dir / "target");
    EXPECT_TRUE(second.error().error.already_exists());
    // The refused second publish leaves the first content in place.
    EXPECT_EQ(ozra_test::read_file(dir / "target"), first);
    // Only target is left in the directory, so the failed attempt removed its temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(PlatformFiles, PublishSkipsTemporaryNamesThatAreTakenAndLeavesThemAlone) {
    ScratchDir dir;
    // The first temporary name the generator will hand out is taken in advance.
    ozra_test::write_file(dir / ".tmp.0", {42});
    int n = 0;
    const auto next = [&] { return dir / (".tmp." + std::to_string(n++)); };
    ASSERT_TRUE(ozra::platform::publish_new_file(dir / "target", std::vector<std::uint8_t>{1}, 0600, next).has_value());
    EXPECT_EQ(ozra_test::read_file(dir / ".tmp.0"), std::vector<std::uint8_t>{42});
    // .tmp.0 keeps its byte and .tmp.1 is gone after publishing, so a taken name is skipped rather
    // than overwritten.
    EXPECT_FALSE(std::filesystem::exists(dir / ".tmp.1"));

    int m = 0;
    // Returns the same taken name every time, counting each call in m.
    const auto always_taken = [&] { return dir / (m++, ".tmp.0"); };
    const auto failed =
        ozra::platform::publish_new_file(dir / "other", std::vector<std::uint8_t>{1}, 0600, always_taken);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().path, dir / ".tmp.0");
    EXPECT_EQ(failed.error().error.display(), "File exists (os error 17)");
    // The error names the taken temporary path rather than the target, and m above 1 shows the
    // name was retried at least once.
    EXPECT_GT(m, 1);
    EXPECT_EQ(ozra_test::read_file(dir / ".tmp.0"), std::vector<std::uint8_t>{42});
}

TEST(PlatformPath, JoinAndParent) {
    // Joining drops a doubled separator and an empty base.
    EXPECT_EQ(ozra::platform::join_path("/r", "a"), "/r/a");
    EXPECT_EQ(ozra::platform::join_path("/r/", "a"), "/r/a");
    EXPECT_EQ(ozra::platform::join_path("", "a"), "a");
    // Taking the parent strips trailing and repeated slashes, keeps the root for "/a", and gives
    // an empty string for a bare name.
    EXPECT_EQ(ozra::platform::parent_path("/r/a"), "/r");
    EXPECT_EQ(ozra::platform::parent_path("a/b//"), "a");
    EXPECT_EQ(ozra::platform::parent_path("a//b"), "a");
    EXPECT_EQ(ozra::platform::parent_path("/a"), "/");
    EXPECT_EQ(ozra::platform::parent_path("a"), "");
}

TEST(PlatformUtf8, InvalidSequencesBecomeOneReplacementEach) {
    using ozra::platform::lossy_utf8;
    // Valid input comes back unchanged, and a single bad byte becomes one U+FFFD.
    EXPECT_EQ(lossy_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");           // truncated sequence: one
    EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
    // A complete four-byte sequence within range is valid.
    EXPECT_TRUE(ozra::platform::is_valid_utf8("\xF0\x9F\x94\x91"));
    EXPECT_FALSE(ozra::platform::is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
}

}  // namespace
