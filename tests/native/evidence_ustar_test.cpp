// The deterministic ustar writer: header fields, padding, order, and independence from
// owners, times, modes beyond the execute bits, umask and listing order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <vector>

#include "evidence/ustar_writer.hpp"
#include "keys_test_support.hpp"

namespace {

using ozra::evidence::build_ustar_archive;
using ozra::evidence::path_order_less;
using ozra_test::ScratchDir;

void put(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The file is opened 0600 and `chmod` then sets the exact mode, since `chmod` is not masked by
    // the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

std::string archive_of(const std::string& dir) {
    auto archive = build_ustar_archive(dir);
    // A failed build records a non-fatal failure and yields an empty archive, so later size or
    // field checks fail too.
    EXPECT_TRUE(archive.has_value()) << archive.error().message();
    return archive.value_or(std::string());
}

std::string field(const std::string& archive, std::size_t header, std::size_t offset, std::size_t size) {
    return archive.substr(header + offset, size);
}

// The entry names of an archive, walking its headers by their size fields.
std::vector<std::string> names_of(const std::string& archive) {
    std::vector<std::string> names;
    // The walk stops at the end or at a block whose first byte is NUL, i.e. the end marker; each
    // step skips the header plus data rounded up to whole blocks (size 600 gives 512 + 1024).
    for (std::size_t at = 0; at + 512 <= archive.size() && archive[at] != '\0';) {
        const std::string name = field(archive, at, 0, 100);
        names.push_back(name.substr(0, name.find('\0')));
        // The size field is 11 octal digits at offset 124.
        const std::size_t size = std::stoull(field(archive, at, 124, 11), nullptr, 8);
        at += 512 + (size + 511) / 512 * 512;
    }
    return names;
}

TEST(Ustar, OneEmptyFileIsOneHeaderAndTheEndMarker) {
    ScratchDir dir;
    put(dir / "a", "");
    const std::string archive = archive_of(dir.path());
    // 1536 is one header block plus the two zero blocks of the end marker; an empty file has no
    // data block.
    ASSERT_EQ(archive.size(), 1536u);
    EXPECT_EQ(field(archive, 0, 0, 2), std::string("a\0", 2));
    EXPECT_EQ(field(archive, 0, 100, 8), std::string("0000644\0", 8));
    // uid and gid are both zero.
    EXPECT_EQ(field(archive, 0, 108, 16), std::string("0000000\0" "0000000\0", 16));
    // Size and mtime are both zero, so the file's time never reaches the archive.
    EXPECT_EQ(field(archive, 0, 124, 24), std::string("00000000000\0" "00000000000\0", 24));
    // Type flag '0' marks a regular file.
    EXPECT_EQ(field(archive, 0, 156, 1), "0");
    // Magic "ustar" with its NUL, then version "00".
    EXPECT_EQ(field(archive, 0, 257, 8), std::string("ustar\0" "00", 8));
    // Everything not named above is zero: linkname, uname, gname, dev numbers, prefix.
    for (const auto& [offset, size] : std::vector<std::pair<std::size_t, std::size_t>>{
             {2, 98}, {157, 100}, {265, 247}}) {
        // Ranges: the rest of the name, the linkname, and offsets 265 to 511 (user and group
        // names, device numbers, prefix, padding).
        EXPECT_EQ(field(archive, 0, offset, size), std::string(size, '\0')) << offset;
    }
    EXPECT_EQ(archive.substr(512), std::string(1024, '\0'));
}

TEST(Ustar, ChecksumIsTheByteSumWithSpacesInItsField) {
    ScratchDir dir;
    // The name holds bytes above 0x7F, so the checksum passes only if header bytes are summed as
    // unsigned.
    put(dir / "\xC3\xA9t\xC3\xA9-\xFF", std::string(70000, 'x'), 0755);
    const std::string archive = archive_of(dir.path());
    std::string header = archive.substr(0, 512);
    // The checksum field is six octal digits, a NUL, then a space.
    EXPECT_EQ(header[154], '\0');
    EXPECT_EQ(header[155], ' ');
    const unsigned stored = static_cast<unsigned>(std::stoul(header.substr(148, 6), nullptr, 8));
    // The stored field is replaced by eight spaces before summing, as the format's checksum is
    // defined.
    header.replace(148, 8, 8, ' ');
    unsigned sum = 0;
    for (const char c : header) sum += static_cast<unsigned char>(c);
    EXPECT_EQ(stored, sum);
    EXPECT_EQ(field(archive, 0, 124, 12), std::string("00000210560\0", 12));  // 70000 in octal
}

TEST(Ustar, PadsDataToWholeBlocks) {
    // Sizes around the block edge: 511 and 512 take one data block, 513 and 1024 take two.
    for (const std::size_t size : {511u, 512u, 513u, 1024u}) {
        ScratchDir dir;
        put(dir / "f", std::string(size, 'y'));
        const std::string archive = archive_of(dir.path());
        const std::size_t blocks = (size + 511) / 512;
        ASSERT_EQ(archive.size(), 512 + blocks * 512 + 1024) << size;
        EXPECT_EQ(archive.substr(512, size), std::string(size, 'y'));
        // Padding plus end marker; for 513 that is 2 * 512 - 513 + 1024 = 1535 zero bytes.
        const std::size_t zeros = blocks * 512 - size + 1024;
        EXPECT_EQ(archive.substr(512 + size, zeros), std::string(zeros, '\0'));
    }
}

TEST(Ustar, ModeIsExecutableWhenAnyExecuteBitIsSet) {
    // Only two modes come out: any execute bit, even only other's as in 0601, gives 0755; none
    // gives 0644.
    const std::vector<std::pair<mode_t, const char*>> cases = {
        {0755, "0000755"}, {0710, "0000755"}, {0601, "0000755"},
        {0600, "0000644"}, {0444, "0000644"}, {0666, "0000644"}};
    for (const auto& [mode, expected] : cases) {
        ScratchDir dir;
        put(dir / "f", "z", mode);
        EXPECT_EQ(field(archive_of(dir.path()), 0, 100, 8), std::string(expected) + '\0') << std::oct << mode;
    }
}

TEST(Ustar, PathOrderComparesComponentsAsBytes) {
    // Paths compare by component, so "attachments/x" precedes "attachments-x" though '-' is a
    // lower byte than '/', and "b/c/d" precedes "b/c.txt"; uppercase sorts before lowercase and
    // "\xC3\xA9" sorts last, as bytes are unsigned.
    const std::vector<std::string> sorted = {"A.md",          "Z.ots",         "a.ots",  "attachments/x",
                                             "attachments/y", "attachments-x", "attachments.ots", "b",
                                             "b/c/d",         "b/c.txt",       "\xC3\xA9"};
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        for (std::size_t j = 0; j < sorted.size(); ++j) {
            // `less` must hold exactly when i < j, which also proves it false for equal paths and
            // for reversed pairs.
            EXPECT_EQ(path_order_less(sorted[i], sorted[j]), i < j) << sorted[i] << " vs " << sorted[j];
        }
    }
    ScratchDir dir;
    // Files are made in reverse order so a writer that kept creation or listing order would fail
    // the comparison.
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        if (*it != "b") put(dir / *it, *it);  // "b" is a folder here
    }
    std::vector<std::string> expected = sorted;
    // Folders get no entry of their own, only the files inside them.
    expected.erase(std::find(expected.begin(), expected.end(), "b"));
    EXPECT_EQ(names_of(archive_of(dir.path())), expected);
}

TEST(Ustar, SameContentGivesSameBytesWhateverTheFileSystemSays) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"receipts.jsonl", "{}\n"}, {"attachments/inv.pdf", std::string(600, 'p')}, {"VERIFY.sh", "#!/bin/sh\n"}};
    // Each build varies creation order, umask and file times; the archive must not depend on any
    // of them.
    const auto build = [&](bool reverse, mode_t mask, time_t when) {
        ScratchDir dir;
        const mode_t old = ::umask(mask);
        std::vector<std::pair<std::string, std::string>> order = files;
        if (reverse) std::reverse(order.begin(), order.end());
        for (const auto& [name, bytes] : order) {
            // The mask is applied by hand because `put` uses `chmod`; with mask 077 this gives
            // 0700 and 0600, which still map to 0755 and 0644.
            put(dir / name, bytes, name == "VERIFY.sh" ? 0755 & ~mask : 0666 & ~mask);
            const struct timespec times[2] = {{when, 0}, {when, 0}};
            ::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0);
        }
        ::umask(old);
        return archive_of(dir.path());
    };
    const std::string first = build(false, 022, 1000);
    EXPECT_EQ(build(true, 077, 2000000000), first);
    // "VERIFY.sh" comes first because 'V' is a lower byte than 'a'.
    EXPECT_EQ(names_of(first), (std::vector<std::string>{"VERIFY.sh", "attachments/inv.pdf", "receipts.jsonl"}));
}

TEST(Ustar, FollowsLinksToFilesAndSkipsWhatIsNoFile) {
    ScratchDir outside;
    put(outside / "target", "linked bytes");
    ScratchDir dir;
    put(dir / "plain", "p");
    ASSERT_EQ(::symlink((outside / "target").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "missing").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    std::filesystem::create_directories(dir / "empty");
    std::filesystem::create_directories(dir / "sub");
    ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "sub/loop").c_str()), 0);  // back to the top
    const std::string archive = archive_of(dir.path());
    // A dangling link, a FIFO, an empty folder and a link back to the top folder give no entry;
    // the link to a file is stored under its own name.
    EXPECT_EQ(names_of(archive), (std::vector<std::string>{"link", "plain"}));
    EXPECT_EQ(archive.substr(512, 12), "linked bytes");
    // The followed link takes the target's mode (0644), not the link's.
    EXPECT_EQ(field(archive, 0, 100, 8), std::string("0000644\0", 8));
}

TEST(Ustar, CutsLongNamesAtByte100EvenInsideACharacter) {
    ScratchDir dir;
    const std::string name = std::string(99, 'n') + "\xC3\xA9" + "tail";  // é straddles byte 100
    put(dir / name, "");
    const std::string archive = archive_of(dir.path());
    // The name field is cut at 100 bytes, keeping only the first byte of the two-byte é.
    EXPECT_EQ(field(archive, 0, 0, 100), std::string(99, 'n') + "\xC3");
    // The prefix field stays empty, so a long name is never split into prefix and name.
    EXPECT_EQ(field(archive, 0, 345, 155), std::string(155, '\0'));
}

TEST(Ustar, RefusesAFileTooLargeForTheSizeField) {
    ScratchDir dir;
    put(dir / "big", "");
    // Eleven octal digits hold at most 8^11 - 1 = 2^33 - 1, so a 2^33-byte file is one byte too
    // many.
    ASSERT_EQ(::truncate((dir / "big").c_str(), off_t{1} << 33), 0);  // sparse: nothing is stored
    auto archive = build_ustar_archive(dir.path());
    ASSERT_FALSE(archive.has_value());
    // Errors read "bundle I/O at <path>: <system message> (os error N)"; 27 is EFBIG.
    EXPECT_EQ(archive.error().message(), "bundle I/O at " + (dir / "big") + ": File too large (os error 27)");
}

TEST(Ustar, WritesTheArchiveFileAndNamesAFailingPath) {
    ScratchDir dir;
    put(dir / "bundle/a", "");
    ASSERT_TRUE(ozra::evidence::write_ustar_archive(dir / "bundle", dir / "bundle.tar").has_value());
    // A one-empty-file bundle gives the same 1536 bytes when written to a file.
    EXPECT_EQ(std::filesystem::file_size(dir / "bundle.tar"), 1536u);
    // A missing source folder fails with ENOENT and names the source.
    auto missing = ozra::evidence::write_ustar_archive(dir / "nowhere", dir / "x.tar");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(),
              "bundle I/O at " + (dir / "nowhere") + ": No such file or directory (os error 2)");
    // A destination under the regular file "bundle/a" fails with ENOTDIR and names the
    // destination.
    auto unwritable = ozra::evidence::write_ustar_archive(dir / "bundle", dir / "bundle/a/x.tar");
    ASSERT_FALSE(unwritable.has_value());
    EXPECT_EQ(unwritable.error().message(),
              "bundle I/O at " + (dir / "bundle/a/x.tar") + ": Not a directory (os error 20)");
}

}  // namespace
