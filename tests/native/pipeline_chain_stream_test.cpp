// The chain read in bounded memory against the whole-file reading it stands in for: the
// same receipts, the same last link and the same failure text, on normal, damaged and edge
// files, lines longer than one read among them, and on seeded random damage; and its lines
// read no further than asked, none longer than allowed held.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pipeline/chain_file.hpp"
#include "pipeline/chain_stream.hpp"
#include "pipeline_test_support.hpp"

namespace {

using namespace ozra::pipeline;
using ozra::records::ActionReceipt;
using pipeline_test::make_receipt;
using pipeline_test::ScratchDir;
using pipeline_test::write_text;
namespace fs = std::filesystem;

const std::string kSession = "sess";

// Both readings of the chain in `dir`: everything must agree.
void expect_same_as_whole_file(const std::string& dir, const std::string& label) {
    SCOPED_TRACE(label);
    auto whole = read_session_chain(dir, kSession);
    std::vector<ActionReceipt> seen;
    auto streamed = visit_session_chain(dir, kSession, [&](ActionReceipt&& r) { seen.push_back(std::move(r)); });
    auto last = read_last_chain_receipt(dir, kSession);
    if (!whole) {
        ASSERT_FALSE(streamed.has_value());
        EXPECT_EQ(streamed.error(), whole.error());
        ASSERT_FALSE(last.has_value());
        EXPECT_EQ(last.error(), whole.error());
        return;
    }
    ASSERT_TRUE(streamed.has_value()) << streamed.error();
    EXPECT_EQ(seen, *whole);
    ASSERT_TRUE(last.has_value()) << last.error();
    ASSERT_EQ(last->has_value(), !whole->empty());
    if (*last) {
        EXPECT_EQ(**last, whole->back());
    }
}

struct Lines {
    std::string l0, l1, l2, huge, huge_cjk;
};

const Lines& lines() {
    static const Lines built = [] {
        const ActionReceipt r0 = make_receipt(kSession, nullptr);
        const ActionReceipt r1 = make_receipt(kSession, &r0.content, "second");
        const ActionReceipt r2 = make_receipt(kSession, &r1.content, "third");
        // Longer than the first read, so that a line spans several reads and the buffer grows.
        const ActionReceipt huge = make_receipt(kSession, &r2.content, std::string(300000, 'x'));
        std::string cjk;
        for (int i = 0; i < 120000; ++i) cjk += "\xE6\xBC\xA2";
        const ActionReceipt huge_cjk = make_receipt(kSession, &huge.content, cjk);
        using ozra::records::write_action_receipt_json;
        return Lines{write_action_receipt_json(r0), write_action_receipt_json(r1), write_action_receipt_json(r2),
                     write_action_receipt_json(huge), write_action_receipt_json(huge_cjk)};
    }();
    return built;
}

TEST(ChainStream, AgreesWithTheWholeFileReadingOnEdgeFiles) {
    const Lines& l = lines();
    std::string many;  // a few hundred lines: lines straddle the boundaries between reads
    for (int i = 0; i < 400; ++i) many += (i % 3 == 0 ? l.l0 : i % 3 == 1 ? l.l1 : l.l2) + (i % 7 ? "\n" : "\r\n");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty file", ""},
        {"blank lines only", "\n  \n\r\n\t\n"},
        {"Unicode white space lines", "\xC2\xA0\n\xE3\x80\x80\n\xE2\x80\xA8\n"},
        {"plain", l.l0 + "\n" + l.l1 + "\n" + l.l2 + "\n"},
        {"last piece without a line feed", l.l0 + "\n" + l.l1},
        {"last piece ending in CR", l.l0 + "\n" + l.l1 + "\r"},
        {"CR LF and blanks around lines", "\n  \n\xC2\xA0 " + l.l0 + "\t\r\n\xE3\x80\x80\n" + l.l1 + "\r\n\r\n"},
        {"lone CR inside a line", l.l0 + "\n" + l.l1.substr(0, 20) + "\r" + l.l1.substr(20) + "\n"},
        {"bad middle line", l.l0 + "\n{}\n" + l.l1 + "\n"},
        {"bad middle line, invalid UTF-8 later", l.l0 + "\n{}\n\xFF\n" + l.l1 + "\n"},
        {"invalid UTF-8 first, bad line later", l.l0 + "\n\xC3\n{}\n" + l.l1 + "\n"},
        {"invalid UTF-8 inside a receipt line", l.l0 + "\n" + l.l1.substr(0, 50) + "\xED\xA0\x80" + l.l1.substr(50)},
        {"bad last line without a line feed", l.l0 + "\n" + l.l1 + "\n{\"alg\":"},
        {"NUL byte in a line", l.l0 + "\n" + l.l1.substr(0, 9) + std::string(1, '\0') + l.l1.substr(9) + "\n"},
        {"two receipts on one line", l.l0 + l.l1 + "\n"},
        {"many lines", many},
        {"many lines, the last one bad", many + l.l0.substr(0, 100)},
        {"lines longer than a read", l.l0 + "\n" + l.huge + "\n" + l.huge_cjk + "\n" + l.l1},
        {"a long line after a bad one", "[]\n" + l.huge + "\n\xFF"},
        {"a bad long line", l.l0 + "\n" + l.huge.substr(0, l.huge.size() - 1) + "\n" + l.l1 + "\n"},
    };
    ScratchDir dir;
    for (const auto& [label, text] : cases) {
        write_text(chain_file_path(dir.path(), kSession), text);
        expect_same_as_whole_file(dir.path(), label);
    }
}

TEST(ChainStream, TheFirstBadLineIsTheOneReported) {
    const Lines& l = lines();
    ScratchDir dir;
    write_text(chain_file_path(dir.path(), kSession), l.l0 + "\n\n{}\n\xFF\n[]\n");
    auto last = read_last_chain_receipt(dir.path(), kSession);
    ASSERT_FALSE(last.has_value());
    EXPECT_EQ(last.error(), "parse chain receipt: missing field `alg` at line 1 column 2");
    write_text(chain_file_path(dir.path(), kSession), l.l0 + "\n\xFF\n{}\n");
    EXPECT_EQ(read_last_chain_receipt(dir.path(), kSession).error(),
              "read chain file: stream did not contain valid UTF-8");
}

TEST(ChainStream, AgreesOnFilesThatAreNotChains) {
    ScratchDir dir;
    expect_same_as_whole_file(dir.path(), "no file");
    expect_same_as_whole_file(dir / "missing/folder", "no folder");
    expect_same_as_whole_file(std::string("a\0b", 3), "NUL in the path");
    const std::string path = chain_file_path(dir.path(), kSession);
    fs::create_directory(path);
    expect_same_as_whole_file(dir.path(), "a folder where the file should be");
    auto folder = read_last_chain_receipt(dir.path(), kSession);
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), "open chain file " + path + ": " + path + " is a directory, not a regular file");
}

TEST(ChainStream, AgreesWithTheWholeFileReadingOnRandomDamage) {
    const Lines& l = lines();
    const std::vector<std::string> pieces = {"\n", "\r\n", "\r", " ", "\xE3\x80\x80", "\xC2\xA0", "\xFF", "\xC3",
                                             "{}", "[", std::string(1, '\0'), "\t", "\xE2\x80\xA8", "\""};
    const std::vector<const std::string*> bases = {&l.l0, &l.l1, &l.l2, &l.huge, &l.huge_cjk};
    std::mt19937 rng(20261213);
    const auto below = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    ScratchDir dir;
    for (int round = 0; round < 300; ++round) {
        std::string text;
        for (std::size_t n = below(6); n > 0; --n) {
            // The long lines now and then only: they make the files slow to write.
            const std::string& line = *bases[below(below(8) == 0 ? bases.size() : 3)];
            text += line + (below(4) == 0 ? "\r\n" : below(4) == 0 ? "\n \n" : "\n");
        }
        for (std::size_t n = below(5); n > 0; --n) {
            const std::size_t at = below(text.size() + 1);
            switch (below(4)) {
                case 0: text.insert(at, pieces[below(pieces.size())]); break;
                case 1: text.erase(at, 1 + below(30)); break;
                case 2: text.resize(at); break;
                default:
                    if (!text.empty()) text[below(text.size())] = static_cast<char>(below(256));
            }
        }
        write_text(chain_file_path(dir.path(), kSession), text);
        expect_same_as_whole_file(dir.path(), "round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

// Lines read no further than asked, a line longer than allowed passed over (not held) and the
// lines after it read: each case the file, the bytes read, and the lines as (text or "-" for
// one too long, ended by a line feed or not, the offset just past it), and how far the file
// was read. Every byte read is handed over raw as well, once and in order, a line's before
// the line, those of a line too long included.
TEST(ChainStream, LinesAreReadNoFurtherThanAskedAndNoneLongerThanAllowed) {
    using Seen = std::vector<std::tuple<std::string, bool, std::uint64_t>>;
    const std::string text = "ab\n" + std::string(300000, 'x') + "\ncd\r\nef";
    const std::uint64_t size = text.size();
    const std::string grown = "\nthe file grew past the end asked for\n";
    const struct {
        std::uint64_t end;
        std::size_t longest;
        Seen lines;
        std::uint64_t read;
    } cases[] = {
        {size, 10, {{"ab", true, 3}, {"-", true, 300004}, {"cd", true, 300008}, {"ef", false, size}}, size},
        {size, 300000,
         {{"ab", true, 3}, {std::string(300000, 'x'), true, 300004}, {"cd", true, 300008}, {"ef", false, size}},
         size},
        {size - 1, 10, {{"ab", true, 3}, {"-", true, 300004}, {"cd", true, 300008}, {"e", false, size - 1}}, size - 1},
        {5, 10, {{"ab", true, 3}, {"xx", false, 5}}, 5},
        {5000, 10, {{"ab", true, 3}, {"-", false, 5000}}, 5000},
        {size, 1, {{"-", true, 3}, {"-", true, 300004}, {"-", true, 300008}, {"-", false, size}}, size},
        {0, 10, {}, 0},
        // Asked for more than the file holds: read to its end, which says how far.
        {size + grown.size() + 100, 10,
         {{"ab", true, 3}, {"-", true, 300004}, {"cd", true, 300008}, {"ef", true, size + 1},
          {"-", true, size + grown.size()}},
         size + grown.size()},
    };
    ScratchDir dir;
    const std::string path = chain_file_path(dir.path(), kSession);
    write_text(path, text + grown);
    const auto file = ozra::platform::open_regular_file(path, O_RDONLY);
    ASSERT_TRUE(file.has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.end) + " bytes, lines of " + std::to_string(c.longest));
        Seen seen;
        std::string raw;
        auto read = read_chain_file_lines(
            file->file.get(), c.end, c.longest,
            [&](std::optional<std::string_view> line, bool ended, std::uint64_t next) {
                seen.emplace_back(line ? std::string(*line) : "-", ended, next);
                EXPECT_EQ(raw.size(), next);  // the line's bytes came first
            },
            [&](std::string_view bytes) { raw.append(bytes); });
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(seen, c.lines);
        EXPECT_EQ(*read, c.read);
        EXPECT_EQ(raw, (text + grown).substr(0, c.read));
    }
}

}  // namespace
