// Every file the file layer opens must be a regular file: a final symbolic link is never
// followed (unless the caller named the path), a FIFO is opened without waiting and refused,
// as are directories and devices; nothing is read or written through what was refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "keys_test_support.hpp"
#include "pipeline/claim_marker.hpp"
#include "platform/bytes.hpp"
#include "platform/fault_points.hpp"
#include "platform/file_handle.hpp"
#include "platform/files.hpp"
#include "platform/path.hpp"

namespace {

namespace platform = ozra::platform;
using ozra_test::ScratchDir;

const std::string kOutside = "another project's bytes";

enum class Planted { Link, Fifo, DevZero, Directory };

struct PlantCase {
    const char* name;
    Planted planted;
    const char* kind;  // as the refusal names it
};

// Puts `planted` at `path`; a link points at `outside`.
void plant(const std::string& path, Planted planted, const std::string& outside) {
    switch (planted) {
        case Planted::Link:
            ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
            break;
        case Planted::Fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
            break;
        case Planted::DevZero:
            ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
            break;
        case Planted::Directory:
            ASSERT_TRUE(std::filesystem::create_directory(path));
            break;
    }
}

// Whether an open worked, whatever it gave.
template <class T>
platform::OsResult<void> outcome(platform::OsResult<T> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return {};
}

// `open` applied to the file at `path` through its folder held open (the forms the session
// files use), named by its last component.
template <class Open>
auto in_folder(const std::string& path, Open open) {
    const platform::Folder folder = platform::open_own_folder(platform::parent_path(path)).value();
    return open(folder, path.substr(path.rfind('/') + 1));
}

class PlantedFiles : public ::testing::TestWithParam<PlantCase> {};

// Each way the layer opens a file, as its callers use it: read whole, read a bounded
// prefix, open for reading, for appending, create or open, create exclusively, rewrite;
// and within a folder held open: read, append, create or open, create exclusively.
TEST_P(PlantedFiles, EveryOpenRefusesWhatIsNotARegularFile) {
    const std::array<std::function<platform::OsResult<void>(const std::string&)>, 11> opens{
        [](const std::string& p) { return outcome(platform::read_file(p)); },
        [](const std::string& p) {
            std::array<std::uint8_t, 64> buffer{};
            return outcome(platform::read_file_prefix(p, buffer));
        },
        [](const std::string& p) { return outcome(platform::open_file(p, O_RDONLY)); },
        [](const std::string& p) { return outcome(platform::open_file(p, O_WRONLY | O_APPEND)); },
        [](const std::string& p) { return outcome(platform::open_or_create(p, O_RDWR | O_APPEND)); },
        [](const std::string& p) {
            return outcome(platform::open_file(p, O_WRONLY | O_CREAT | O_EXCL, 0666));
        },
        [](const std::string& p) {
            const std::string bytes = "written";
            return platform::write_file(p, platform::as_bytes(bytes));
        },
        [](const std::string& p) {
            return in_folder(p, [](const auto& f, const auto& n) {
                return outcome(platform::open_regular_file_at(f, n, O_RDONLY));
            });
        },
        [](const std::string& p) {
            return in_folder(p, [](const auto& f, const auto& n) {
                return outcome(platform::open_file_at(f, n, O_WRONLY | O_APPEND));
            });
        },
        [](const std::string& p) {
            return in_folder(p, [](const auto& f, const auto& n) {
                return outcome(platform::open_or_create_at(f, n, O_RDWR | O_APPEND));
            });
        },
        [](const std::string& p) {
            return in_folder(p, [](const auto& f, const auto& n) {
                return outcome(platform::open_file_at(f, n, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
            });
        },
    };
    for (std::size_t i = 0; i < opens.size(); ++i) {
        ScratchDir dir;
        const std::string outside = dir / "outside";
        ozra_test::write_file(outside, std::vector<std::uint8_t>(kOutside.begin(), kOutside.end()));
        const std::string path = dir / "planted";
        plant(path, GetParam().planted, outside);
        auto opened = opens[i](path);
        ASSERT_FALSE(opened.has_value()) << "open " << i;
        EXPECT_EQ(opened.error().display(), path + " is " + GetParam().kind + ", not a regular file") << "open " << i;
        EXPECT_EQ(opened.error().code, 0);
        std::string outside_now;
        ASSERT_TRUE(platform::append_file(outside, outside_now).has_value());
        EXPECT_EQ(outside_now, kOutside) << "open " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Platform, PlantedFiles,
                         ::testing::Values(PlantCase{"Link", Planted::Link, "a symbolic link"},
                                           PlantCase{"Fifo", Planted::Fifo, "a FIFO"},
                                           PlantCase{"DevZero", Planted::DevZero, "a symbolic link"},
                                           PlantCase{"Directory", Planted::Directory, "a directory"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlatformRegularFiles, AFollowedLinkMustLeadToARegularFile) {
    ScratchDir dir;
    ozra_test::write_file(dir / "real", ozra_test::filled(32, 5));
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    std::array<std::uint8_t, 64> buffer{};
    const auto follow = platform::FinalLink::Follow;

    auto linked = platform::read_file_prefix(dir / "link", buffer, follow);
    ASSERT_TRUE(linked.has_value());
    EXPECT_EQ(linked->size, 32u);
    EXPECT_EQ(platform::read_file_prefix(dir / "zero", buffer, follow).error().display(),
              dir / "zero" + " is a character device, not a regular file");
    EXPECT_EQ(platform::read_file_prefix(dir / "fifo", buffer, follow).error().display(),
              dir / "fifo" + " is a FIFO, not a regular file");
    EXPECT_TRUE(platform::read_file_prefix(dir / "dangling", buffer, follow).error().not_found());
    // Without Follow, the link is refused whatever it leads to.
    EXPECT_EQ(platform::read_file_prefix(dir / "link", buffer).error().display(),
              dir / "link" + " is a symbolic link, not a regular file");
}

// A dangling link is an entry of its own: never mistaken for a missing file, never
// created through.
TEST(PlatformRegularFiles, ADanglingLinkIsAnEntryNotAMissingFile) {
    ScratchDir dir;
    const std::string link = dir / "link";
    ASSERT_EQ(::symlink((dir / "target").c_str(), link.c_str()), 0);
    auto st = platform::stat_path(link);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(S_ISLNK(*st));
    EXPECT_EQ(platform::open_or_create(link, O_RDWR).error().display(), link + " is a symbolic link, not a regular file");
    EXPECT_FALSE(std::filesystem::exists(dir / "target"));
}

TEST(PlatformRegularFiles, WhatStandsInPlaceOfADirectoryIsNamed) {
    ScratchDir dir;
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
    EXPECT_EQ(platform::create_directories(dir / "dangling/chains").error().display(),
              dir / "dangling" + " is a symbolic link whose target is missing, not a directory");
    ozra_test::write_file(dir / "file", ozra_test::filled(1, 1));
    EXPECT_EQ(platform::create_directories(dir / "file").error().display(),
              dir / "file" + " is a regular file, not a directory");
    ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "to-file").c_str()), 0);
    EXPECT_EQ(platform::create_directories(dir / "to-file").error().display(),
              dir / "to-file" + " is a symbolic link to a regular file, not a directory");
    // A link to a directory is a directory.
    std::filesystem::create_directory(dir / "real");
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "to-dir").c_str()), 0);
    auto made = platform::create_directories(dir / "to-dir/chains");
    ASSERT_TRUE(made.has_value());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "real/chains"));
}

// A file with a second name is refused by every open that may change it (append, cut,
// rewrite), before anything is written or emptied; reading it is left alone.
TEST(PlatformRegularFiles, AFileToBeChangedMustHaveOneLink) {
    ScratchDir dir;
    const std::string outside = dir / "outside";
    ozra_test::write_file(outside, std::vector<std::uint8_t>(kOutside.begin(), kOutside.end()));
    const std::string path = dir / "linked";
    ASSERT_EQ(::link(outside.c_str(), path.c_str()), 0);
    const std::string refusal = path + " has 2 hard links, not one";
    const std::string bytes = "written";
    EXPECT_EQ(platform::open_file(path, O_WRONLY | O_APPEND).error().display(), refusal);
    EXPECT_EQ(platform::open_file(path, O_RDWR).error().display(), refusal);
    EXPECT_EQ(platform::open_or_create(path, O_RDWR | O_APPEND).error().display(), refusal);
    EXPECT_EQ(platform::write_file(path, platform::as_bytes(bytes)).error().display(), refusal);
    EXPECT_EQ(platform::open_file(path, O_WRONLY | O_TRUNC).error().display(), refusal);
    const platform::Folder folder = platform::open_own_folder(dir.path()).value();
    EXPECT_EQ(platform::open_file_at(folder, "linked", O_WRONLY | O_APPEND).error().display(), refusal);
    EXPECT_EQ(platform::open_or_create_at(folder, "linked", O_RDWR | O_APPEND).error().display(), refusal);
    EXPECT_EQ(platform::open_regular_file_at(folder, "linked", O_RDONLY).value().links, 2u);
    std::string now;
    ASSERT_TRUE(platform::append_file(path, now).has_value());
    EXPECT_EQ(now, kOutside);
    EXPECT_EQ(platform::open_regular_file(path, O_RDONLY).value().links, 2u);

    // With one name again, the rewrite goes through and empties the file first.
    std::filesystem::remove(outside);
    ASSERT_TRUE(platform::write_file(path, platform::as_bytes(bytes)).has_value());
    now.clear();
    ASSERT_TRUE(platform::append_file(path, now).has_value());
    EXPECT_EQ(now, bytes);
}

// A rewrite empties a file only when there is something to cut: a file the call creates, or
// one that is empty already, is never truncated (on ext4 a truncation to zero has the file's
// new data written to the device when it is closed, which made every staged bundle file cost
// a device write). A truncation that happens is seen by making it fail; the older bytes are
// longer than the new ones, so that a file not emptied would keep their tail. A file with a
// second name is refused before any truncation, whatever it holds.
enum class Before { Missing, Empty, Holding, HoldingUnderTwoNames };
enum class Rewrite { Written, EmptiedFirst, Refused };

struct RewriteCase {
    const char* name;
    Before before;
    Rewrite rewrite;
};

class Rewrites : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(Rewrites, EmptyOnlyAFileThatHoldsBytes) {
    namespace fault = platform::fault;
    ScratchDir dir;
    const std::string path = dir / "file";
    const std::string other = dir / "other name";
    const std::string older = "older and longer bytes";
    const std::string newer = "newer";
    const auto contents = [](const std::string& p) {
        const auto bytes = ozra_test::read_file(p);
        return std::string(bytes.begin(), bytes.end());
    };
    if (GetParam().before != Before::Missing) {
        const std::string held = GetParam().before == Before::Empty ? "" : older;
        ozra_test::write_file(path, std::vector<std::uint8_t>(held.begin(), held.end()));
    }
    if (GetParam().before == Before::HoldingUnderTwoNames) ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    const std::string was = GetParam().before == Before::Missing ? "" : contents(path);

    fault::arm_error(fault::Op::Truncate, EIO);
    auto with_failing_truncation = platform::write_file(path, platform::as_bytes(newer));
    fault::disarm();
    switch (GetParam().rewrite) {
        case Rewrite::Written:
            ASSERT_TRUE(with_failing_truncation.has_value()) << with_failing_truncation.error().display();
            EXPECT_EQ(contents(path), newer);
            return;
        case Rewrite::EmptiedFirst:
            ASSERT_FALSE(with_failing_truncation.has_value());
            EXPECT_EQ(with_failing_truncation.error().code, EIO);
            EXPECT_EQ(contents(path), was);
            break;
        case Rewrite::Refused:
            ASSERT_FALSE(with_failing_truncation.has_value());
            EXPECT_EQ(with_failing_truncation.error().display(), path + " has 2 hard links, not one");
            EXPECT_EQ(contents(path), was);
            break;
    }
    auto written = platform::write_file(path, platform::as_bytes(newer));
    if (GetParam().rewrite == Rewrite::Refused) {
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().display(), path + " has 2 hard links, not one");
        EXPECT_EQ(contents(path), was);
        EXPECT_EQ(contents(other), was);
        return;
    }
    ASSERT_TRUE(written.has_value()) << written.error().display();
    EXPECT_EQ(contents(path), newer);
}

INSTANTIATE_TEST_SUITE_P(PlatformRegularFiles, Rewrites,
                         ::testing::Values(RewriteCase{"Created", Before::Missing, Rewrite::Written},
                                           RewriteCase{"Empty", Before::Empty, Rewrite::Written},
                                           RewriteCase{"HoldingBytes", Before::Holding, Rewrite::EmptiedFirst},
                                           RewriteCase{"HoldingBytesUnderTwoNames", Before::HoldingUnderTwoNames,
                                                       Rewrite::Refused}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file removed between its open and the look at it (a clean-up of lock files, say) is a
// file that is not there, as for an open a moment later, never a file with a wrong count of
// names: open_or_create then makes it anew. The removed file is reached here through the
// descriptor's name in /proc, which still opens it.
TEST(PlatformRegularFiles, AFileRemovedWhileOpenedToBeChangedIsNotThere) {
    ScratchDir dir;
    const std::string path = dir / "lock";
    ozra_test::write_file(path, std::vector<std::uint8_t>{});
    auto held = platform::open_regular_file(path, O_RDONLY);
    ASSERT_TRUE(held.has_value());
    ASSERT_EQ(::unlink(path.c_str()), 0);
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(held->file.get());
    auto removed = platform::open_regular_file(by_descriptor, O_RDWR, 0, platform::FinalLink::Follow);
    ASSERT_FALSE(removed.has_value());
    EXPECT_TRUE(removed.error().removed);
    EXPECT_TRUE(removed.error().not_found());
    EXPECT_EQ(removed.error().display(), "No such file or directory (os error 2)");
    // Read, it is still the file it was.
    EXPECT_TRUE(platform::open_regular_file(by_descriptor, O_RDONLY, 0, platform::FinalLink::Follow).has_value());
}

// A file removed by someone else while it is being opened (a clean-up script deleting lock
// files) has no name left: it is not found, so that open_or_create makes it again, rather
// than refused as a file with another number of names than one.
TEST(PlatformRegularFiles, AFileRemovedWhileOpenedIsNotFound) {
    ScratchDir dir;
    const std::string path = dir / "session.lock";
    std::atomic<bool> stop{false};
    std::thread janitor([&] {
        while (!stop.load()) ::unlink(path.c_str());
    });
    int refused = 0;
    std::string first;
    for (int i = 0; i < 20000; ++i) {
        auto opened = platform::open_or_create(path, O_RDWR, 0666);
        if (!opened && refused++ == 0) first = opened.error().display();
        auto existing = platform::open_file(path, O_RDWR);
        if (!existing && !existing.error().not_found() && refused++ == 0) first = existing.error().display();
    }
    stop = true;
    janitor.join();
    EXPECT_EQ(refused, 0) << first;
}

// A folder the module keeps its files in is never a symbolic link, not even to a folder.
TEST(PlatformRegularFiles, AnOwnFolderIsNeverALink) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "real");
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "to-dir").c_str()), 0);
    EXPECT_EQ(platform::create_own_directory(dir / "to-dir").error().display(),
              dir / "to-dir" + " is a symbolic link, not a directory");
    EXPECT_EQ(platform::open_file(dir / "to-dir", O_RDONLY | O_DIRECTORY | O_NOFOLLOW).error().display(),
              dir / "to-dir" + " is a symbolic link, not a directory");
    auto made = platform::create_own_directory(dir / "new/chains");
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->size(), 2u);
    EXPECT_TRUE(platform::create_own_directory(dir / "real").has_value());
    EXPECT_TRUE(std::filesystem::is_empty(dir / "real"));
}

TEST(PlatformRegularFiles, ClaimMarkersMustBeRegularFiles) {
    ScratchDir dir;
    ozra_test::write_file(dir / "outside", ozra_test::filled(3, 1));
    const std::string marker = dir / "m.claim";
    const platform::Folder claims = platform::open_own_folder(dir.path()).value();
    ASSERT_EQ(::symlink((dir / "outside").c_str(), marker.c_str()), 0);
    const std::string refusal = "claim store I/O failed at " + marker + ": " + marker +
                                " is a symbolic link, not a regular file";
    EXPECT_EQ(ozra::pipeline::claim_marker_present(claims, "m.claim").error().text(), refusal);
    EXPECT_EQ(ozra::pipeline::write_claim_marker(claims, "m.claim", "line\n").error().text(), refusal);
    std::string outside;
    ASSERT_TRUE(platform::append_file(dir / "outside", outside).has_value());
    EXPECT_EQ(outside, std::string(3, '\1'));

    std::filesystem::remove(marker);
    EXPECT_FALSE(ozra::pipeline::claim_marker_present(claims, "m.claim").value());
    EXPECT_EQ(ozra::pipeline::write_claim_marker(claims, "m.claim", "line\n").value(), ozra::pipeline::ClaimWrite::Claimed);
    EXPECT_TRUE(ozra::pipeline::claim_marker_present(claims, "m.claim").value());
    EXPECT_EQ(ozra::pipeline::write_claim_marker(claims, "m.claim", "line\n").value(), ozra::pipeline::ClaimWrite::AlreadyClaimed);
}

}  // namespace
