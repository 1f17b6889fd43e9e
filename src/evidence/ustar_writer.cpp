/*
 * Builds an uncompressed ustar archive of every regular file under a bundle folder in memory, then
 * writes it to one file. collect_bundle_files walks the tree, following links but skipping any
 * folder already on the current path. build_ustar_archive sorts the found paths component by
 * component, reads each file in behind a zeroed header block, fills that header once the length is
 * known, and pads each file to whole blocks. Two zero blocks end the archive.
 */
#include "evidence/ustar_writer.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/bytes.hpp"
#include "platform/files.hpp"
#include "platform/path.hpp"

namespace ozra::evidence {
namespace {

// The size field holds 11 octal digits: 8 GiB does not fit.
constexpr std::uint64_t kMaxEntrySize = std::uint64_t{1} << 33;

// Deleter for unique_ptr, so the listing is closed on every return out of walk.
struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// A folder on the walk's current path, to recognise a link that leads back into it.
struct FolderId {
    // Device and inode name a folder however it was reached, including through a link.
    dev_t device;
    ino_t inode;
    friend bool operator==(const FolderId&, const FolderId&) = default;
};

// open_folders holds the folders from the root down to dir, so a link back to an ancestor is
// skipped; a folder reached by two separate paths is still walked twice. A failing opendir or
// readdir ends the whole walk with an error, while sockets, devices and other non-regular entries
// are left out.
std::expected<void, BundleError> walk(const std::string& dir, std::vector<FolderId>& open_folders,
                                      std::vector<std::string>& paths) {
    const auto failed = [&](int err) {
        return std::unexpected(bundle_io_error(dir, platform::OsError::from_errno(err)));
    };
    if (dir.find('\0') != std::string::npos) {
        return std::unexpected(bundle_io_error(dir, platform::OsError::from_text("path contains a NUL byte")));
    }
    std::unique_ptr<DIR, DirClose> listing(::opendir(dir.c_str()));
    if (!listing) return failed(errno);
    for (;;) {
        // Cleared so that a null from readdir can tell the end of the listing (errno still 0) from
        // a read failure.
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0) return failed(errno);
            return {};
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = platform::join_path(dir, name);
        struct stat st {};
        // stat follows links, so a link to a file is collected under the link's own path.
        if (::stat(path.c_str(), &st) != 0) continue;  // dangling link, or a name the system refuses
        if (S_ISDIR(st.st_mode)) {
            const FolderId id{st.st_dev, st.st_ino};
            if (std::find(open_folders.begin(), open_folders.end(), id) != open_folders.end()) continue;
            open_folders.push_back(id);
            // Popped before any error is returned, so open_folders matches the current path again.
            auto walked = walk(path, open_folders, paths);
            open_folders.pop_back();
            if (!walked) return walked;
        } else if (S_ISREG(st.st_mode)) {
            paths.push_back(std::move(path));
        }
    }
}

// `value` in octal, `digits` wide with leading zeros, at `field`.
void put_octal(std::uint8_t* field, std::size_t digits, std::uint64_t value) {
    // Fills right to left, three bits per digit: 420 with 7 digits gives "0000644".
    for (std::size_t i = digits; i-- > 0;) {
        field[i] = static_cast<std::uint8_t>('0' + (value & 7));
        value >>= 3;
    }
}

void put_text(std::uint8_t* field, std::string_view text) { std::memcpy(field, text.data(), text.size()); }

}  // namespace

std::expected<void, BundleError> collect_bundle_files(const std::string& dir, std::vector<std::string>& paths) {
    std::vector<FolderId> open_folders;
    struct stat st {};
    // The root's id is recorded only when it can be stat'ed; a path with a NUL is left for walk to
    // report.
    if (dir.find('\0') == std::string::npos && ::stat(dir.c_str(), &st) == 0) {
        open_folders.push_back(FolderId{st.st_dev, st.st_ino});
    }
    return walk(dir, open_folders, paths);
}

// Compares one path component at a time, so "a/b" sorts before "a-b", although plain byte order
// puts '-' before '/'. When all shared components are equal, the path with fewer components sorts
// first.
bool path_order_less(std::string_view a, std::string_view b) {
    for (;;) {
        const std::size_t a_end = std::min(a.find('/'), a.size());
        const std::size_t b_end = std::min(b.find('/'), b.size());
        const int order = a.substr(0, a_end).compare(b.substr(0, b_end));
        if (order != 0) return order < 0;
        const bool a_more = a_end < a.size();
        const bool b_more = b_end < b.size();
        if (!a_more || !b_more) return !a_more && b_more;
        a.remove_prefix(a_end + 1);
        b.remove_prefix(b_end + 1);
    }
}

// The name is cut to 100 bytes, uid, gid and mtime are zero, and type '0' marks a regular file.
// The checksum is the sum of all header bytes with its own field counted as eight spaces, written
// as six octal digits, a NUL and a space.
std::array<std::uint8_t, kUstarBlock> ustar_header(std::string_view name, std::uint64_t size, bool executable) {
    std::array<std::uint8_t, kUstarBlock> h{};
    put_text(&h[0], name.substr(0, 100));
    put_text(&h[100], executable ? "0000755" : "0000644");
    put_text(&h[108], "0000000");
    put_text(&h[116], "0000000");
    put_octal(&h[124], 11, size);
    put_text(&h[136], "00000000000");
    put_text(&h[148], "        ");  // the checksum counts its own field as spaces
    h[156] = '0';
    put_text(&h[257], "ustar");
    put_text(&h[263], "00");
    std::uint64_t sum = 0;
    for (const std::uint8_t b : h) sum += b;
    put_octal(&h[148], 6, sum);
    h[154] = 0;
    h[155] = ' ';
    return h;
}

std::expected<std::string, BundleError> build_ustar_archive(const std::string& bundle_dir) {
    std::vector<std::string> paths;
    if (auto collected = collect_bundle_files(bundle_dir, paths); !collected) return std::unexpected(collected.error());
    // Skips the folder and its separator, so names in the archive are relative to the bundle.
    const std::size_t base = bundle_dir.size() + 1;  // every path is bundle_dir + "/" + name
    std::sort(paths.begin(), paths.end(), [base](const std::string& a, const std::string& b) {
        return path_order_less(std::string_view(a).substr(base), std::string_view(b).substr(base));
    });

    // Room for the whole archive as the files' sizes say now; each file is read straight
    // into place behind its header, which is filled in once its length is known.
    const auto blocks = [](std::size_t bytes) { return (bytes + kUstarBlock - 1) / kUstarBlock * kUstarBlock; };
    // Starts with the two closing zero blocks; a file of kMaxEntrySize or more, an empty file, or
    // one that stat cannot read adds only its header block.
    std::size_t expected = 2 * kUstarBlock;
    for (const std::string& path : paths) {
        struct stat st {};
        const bool sized = ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
        const auto size = sized ? static_cast<std::uint64_t>(st.st_size) : 0;
        expected += kUstarBlock + (size < kMaxEntrySize ? blocks(static_cast<std::size_t>(size)) : 0);
    }
    std::string archive;
    archive.reserve(expected);
    for (const std::string& path : paths) {
        const std::size_t header_at = archive.size();
        archive.append(kUstarBlock, '\0');
        auto mode = platform::append_file(path, archive, kMaxEntrySize, platform::FinalLink::Follow);
        if (!mode) return std::unexpected(bundle_io_error(path, std::move(mode.error())));
        // Taken from the bytes actually read, so a file that changed size since the estimate still
        // gets a matching header.
        const std::size_t size = archive.size() - header_at - kUstarBlock;
        // Any execute bit set in the mode gives mode 755.
        const auto header = ustar_header(std::string_view(path).substr(base), size, (*mode & 0111) != 0);
        std::memcpy(archive.data() + header_at, header.data(), header.size());
        archive.append(blocks(size) - size, '\0');
    }
    archive.append(2 * kUstarBlock, '\0');
    return archive;
}

std::expected<void, BundleError> write_ustar_archive(const std::string& bundle_dir, const std::string& archive_path) {
    auto archive = build_ustar_archive(bundle_dir);
    if (!archive) return std::unexpected(archive.error());
    if (auto written = platform::write_file(archive_path, platform::as_bytes(*archive)); !written) {
        return std::unexpected(bundle_io_error(archive_path, written.error()));
    }
    return {};
}

}  // namespace ozra::evidence
