// How deep a TOML document may nest, on a thread with a small stack: every document is
// read (and its tree dropped) on a 512 KiB stack, and one that nests tables and arrays
// deeper than the limit is refused with "recursion limit exceeded" at a place, however the
// nesting is written (dotted keys, inline tables over many lines, key parts that look like
// numbers, arrays of tables).
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "classify/taxonomy.hpp"
#include "json/value.hpp"
#include "policy/policy_loader.hpp"
#include "toml/key_depth_guard.hpp"
#include "toml/parse.hpp"
#include "toml/to_json.hpp"

namespace {

using ozra::toml::Location;

// AddressSanitizer puts guard zones around the variables of every stack frame, which makes
// the frames several times larger: a sanitized build reads the same documents on a
// proportionally larger stack.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kFrameGrowth = 4;
#else
constexpr std::size_t kFrameGrowth = 1;
#endif

// Runs `body` to its end on a new thread whose stack is 512 KiB.
void on_small_stack(const std::function<void()>& body) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024 * kFrameGrowth), 0);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// `parts` key parts joined by dots.
std::string dotted(std::size_t parts, std::string_view part = "k") {
    std::string out(part);
    for (std::size_t i = 1; i < parts; ++i) out.append(".").append(part);
    return out;
}

// The deepest level a table or an array of the document reaches (the root's values are at 1).
std::size_t depth_of(const ozra::toml::Node& node) {
    std::size_t deepest = 0;
    for (const auto& m : node.members)
        if (m.value.is_table() || m.value.is_array()) deepest = std::max(deepest, 1 + depth_of(m.value));
    for (const auto& e : node.items)
        if (e.is_table() || e.is_array()) deepest = std::max(deepest, 1 + depth_of(e));
    return deepest;
}

struct Outcome {
    bool read = false;
    std::string message;
    Location at;
    std::size_t depth = 0;
};

Outcome read_small(const std::string& text) {
    Outcome out;
    on_small_stack([&] {
        auto root = ozra::toml::parse(text);
        if (!root) {
            out.message = root.error().message;
            out.at = root.error().span.begin;
            return;
        }
        out.read = true;
        out.depth = depth_of(*root);
        (void)ozra::toml::to_json_value(*root);
    });
    return out;
}

// Lines each opening an inline table under a dotted key, closed on later lines: no line is
// over the dot limit, the nesting adds up across them.
std::string inline_tables_over_lines(std::size_t lines, std::size_t parts) {
    return repeat(dotted(parts) + " = {\n", lines) + "v = 1\n" + repeat("}\n", lines);
}

TEST(TomlDepth, InlineTablesOverManyLinesAreRefusedAtTheLimit) {
    // 127 lines of 32-part keys would nest 8,382 tables.
    const Outcome deep = read_small(inline_tables_over_lines(127, 33));
    ASSERT_FALSE(deep.read);
    EXPECT_EQ(deep.message, "recursion limit exceeded");
    // 32 dots a line: the 129th dot is the first of line 5.
    EXPECT_EQ(deep.at, (Location{5, 2}));

    // Within the limit the document reads, its depth as written.
    const Outcome fits = read_small(inline_tables_over_lines(2, 33));
    ASSERT_TRUE(fits.read) << fits.message;
    EXPECT_EQ(fits.depth, 66u);
}

TEST(TomlDepth, KeyPartsThatLookLikeNumbersCountTheirDots) {
    // 66 parts on one line: before, each "1.1" hid its dot.
    const Outcome line = read_small(repeat("1.1 . ", 32) + "1.1 = 1\n");
    ASSERT_FALSE(line.read);
    EXPECT_EQ(line.message, "more than 32 dotted-key dots on one line");
    EXPECT_EQ(line.at, (Location{1, 98}));
    for (std::string_view part : {"-1.5 . ", "0.0 . "}) {
        const Outcome signed_parts = read_small(repeat(part, 20) + "x = 1\n");
        EXPECT_EQ(signed_parts.message, "more than 32 dotted-key dots on one line") << part;
    }
    // 33 parts of two digits each fit; so do floats, times and dates in values.
    EXPECT_TRUE(read_small(repeat("1.1.", 16) + "1 = 1\n").read);
    EXPECT_TRUE(read_small("a = [" + repeat("1.5, -2.5e3, 07:00:00.5, 1979-05-27T00:32:00.999, ", 40) + "]\n").read);
    EXPECT_TRUE(read_small("t = {" + repeat("x = 1.5, ", 1) + "y = +2.5}\n").read);

    // The same parts over many lines of inline tables.
    const Outcome over_lines = read_small(repeat("1.1 = {\n", 129) + "v = 1\n" + repeat("}\n", 129));
    ASSERT_FALSE(over_lines.read);
    EXPECT_EQ(over_lines.message, "recursion limit exceeded");
    EXPECT_EQ(over_lines.at, (Location{129, 2}));
}

// Arrays of tables, each a level deeper, under headers of `parts` parts; then `key_parts`
// key parts and `brackets` nested arrays.
std::string arrays_of_tables(std::size_t parts, std::size_t key_parts, std::size_t brackets) {
    std::string out;
    for (std::size_t p = 1; p <= parts; ++p) out += "[[" + dotted(p, "a") + "]]\n";
    return out + dotted(key_parts) + " = " + repeat("[", brackets) + repeat("]", brackets) + "\n";
}

TEST(TomlDepth, ArraysInTablesInArraysStopAtTheExactLimit) {
    // 2 levels per header part, one per key part: the innermost array is at level
    // 2 * 30 + 33 + brackets - 1.
    const Outcome at_limit = read_small(arrays_of_tables(30, 33, 36));
    ASSERT_TRUE(at_limit.read) << at_limit.message;
    EXPECT_EQ(at_limit.depth, ozra::toml::kMaxNestingDepth);

    const Outcome over = read_small(arrays_of_tables(30, 33, 37));
    ASSERT_FALSE(over.read);
    EXPECT_EQ(over.message, "recursion limit exceeded");
    EXPECT_EQ(over.at.line, 31u);

    // Inline arrays of inline tables with dotted keys: three levels per written level.
    std::string nested = "a = ";
    for (int i = 0; i < 60; ++i) nested += "[\n{ k.k = ";
    nested += "1";
    for (int i = 0; i < 60; ++i) nested += " }]";
    const Outcome mixed = read_small(nested + "\n");
    ASSERT_FALSE(mixed.read);
    EXPECT_EQ(mixed.message, "recursion limit exceeded");

    // Bare arrays and inline tables: the syntax checker's own limit speaks first.
    for (const std::string& text : {"a = " + repeat("[", 200) + repeat("]", 200) + "\n",
                                    "a = " + repeat("{b = ", 200) + "1" + repeat("}", 200) + "\n"}) {
        const Outcome bare = read_small(text);
        ASSERT_FALSE(bare.read);
        EXPECT_NE(bare.message.find("TOML_MAX_NESTED_VALUES"), std::string::npos) << bare.message;
    }
}

TEST(TomlDepth, EveryLoaderRefusesOnASmallStack) {
    const std::string deep = inline_tables_over_lines(127, 33);
    on_small_stack([&] {
        auto policy = ozra::policy::parse_policy(deep);
        ASSERT_FALSE(policy);
        EXPECT_NE(policy.error().text.find("\nrecursion limit exceeded\n"), std::string::npos) << policy.error().text;
        auto taxonomy = ozra::classify::parse_taxonomy(deep);
        ASSERT_FALSE(taxonomy);
        EXPECT_NE(taxonomy.error().message().find("recursion limit exceeded"), std::string::npos);
    });
}

TEST(TomlDepth, DocumentsWithOtherFaultsKeepTheirRefusal) {
    const std::string deep = inline_tables_over_lines(127, 33);
    // A syntax error before the place that nests too deep, on an earlier line or the same.
    for (const std::string& fault : {std::string("a = = 1\n"), std::string("x = 1 \xC3\n")}) {
        auto alone = ozra::toml::parse(fault);
        ASSERT_FALSE(alone);
        auto refused = ozra::toml::parse(fault + deep);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), alone.error());
    }
    // The dot limit of a line, counted as before, speaks first wherever that line stands.
    auto dots = ozra::toml::parse(deep + dotted(40) + " = 1\n");
    ASSERT_FALSE(dots);
    EXPECT_EQ(dots.error().message, "more than 32 dotted-key dots on one line");
    EXPECT_EQ(dots.error().span.begin, (Location{2 * 127 + 2, 66}));

    // Number-like key parts over the dot limit come after every other fault.
    const std::string parts = repeat("1.1 . ", 32) + "1.1 = 1\n";
    for (const char* later : {"b = = 2\n", "b = 0x1p3\n", "\"b\" = { c = 1, c = 2 }\n"}) {
        auto refused = ozra::toml::parse(parts + later);
        ASSERT_FALSE(refused) << later;
        EXPECT_EQ(refused.error().span.begin.line, 2u) << later << refused.error().message;
    }
}

TEST(TomlDepth, RefusalIsFramedWithItsLine) {
    const std::string text = inline_tables_over_lines(6, 33);
    auto refused = ozra::toml::parse(text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().render(text),
              "TOML parse error at line 5, column 2\n"
              "  |\n"
              "5 | " + dotted(33) + " = {\n"
              "  |  ^\n"
              "recursion limit exceeded\n");
}

}  // namespace
