// The canonical writer (records written straight to RFC 8785 bytes) against the value
// road (the record's JSON value, then its canonical bytes): the same bytes for every
// content, or a refusal where only the value can decide.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "content_fixtures.hpp"
#include "json/canonical.hpp"
#include "json/canonical_record.hpp"
#include "json/record.hpp"
#include "protocol/content_hash.hpp"
#include "records/action_content.hpp"

namespace {

namespace json = ozra::json;
using ozra::records::ActionContent;

constexpr std::string_view kContentOmit[] = {"action_hash", "plat_hash", "sig"};
constexpr std::string_view kAnchoredOmit[] = {"action_hash", "time_anchor", "plat_hash", "sig"};

ActionContent read(const std::string& text) {
    auto c = json::read_bytes<ActionContent>(text);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().text());
    return c ? *c : ActionContent{};
}

// Both roads for one value and one omission list; the writer must not refuse.
template <class T>
void expect_same_bytes(const T& value, std::span<const std::string_view> omit) {
    auto by_value = json::canonical_bytes_excluding(json::to_value(value), omit);
    ASSERT_TRUE(by_value.has_value());
    std::string direct = "prefix:";
    ASSERT_TRUE(json::append_canonical(direct, value, omit));
    EXPECT_EQ(direct, "prefix:" + *by_value);
}

// Field values that stress ordering, escaping and the number layouts.
std::vector<json::Object> field_variants() {
    std::vector<json::Object> out;
    auto add = [&](std::initializer_list<std::pair<std::string, json::Value>> members) {
        json::Object o;
        for (const auto& [k, v] : members) o.insert(k, v);
        out.push_back(std::move(o));
    };
    add({});
    add({{"b", 1}, {"a", 2}, {"", 3}, {"aa", nullptr}, {"A", true}, {"a\x7f", false}});
    // Characters from U+E000 up sort after supplementary ones (surrogates) in UTF-16.
    add({{"\xef\xbf\xbd", 1}, {"\xf0\x9f\x98\x80", 2}, {"\xee\x80\x80", 3}, {"\xed\x9f\xbf", 4}, {"z", 5}});
    add({{"long key prefix one", 1}, {"long key prefix two", 2}, {"long key prefix", 3}, {"long key", 4}});
    // Keys that tie on their first eight bytes, padding included: a NUL byte sorts after
    // the end of a shorter key.
    add({{std::string("a\0", 2), 1}, {"a", 2}, {std::string("abcdefgh\0", 9), 3}, {"abcdefgh", 4},
         {"abcdefgh\x01", 5}, {"abcdefg", 6}, {std::string("abcdefg\0", 8), 7}});
    add({{"q\"uote", "a\"b\\c"}, {"ctl", std::string("\x00\x01\x1f\b\t\n\f\r\x7f/", 11)}, {"esc\n", "\xc3\xa9\xe2\x82\xac"}});
    add({{"u64max", std::numeric_limits<std::uint64_t>::max()},
         {"two53", std::uint64_t{1} << 53},
         {"two53p1", (std::uint64_t{1} << 53) + 1},
         {"i64min", std::numeric_limits<std::int64_t>::min()},
         {"neg53", -(std::int64_t{1} << 53) - 1},
         {"neg", -7},
         {"zero", 0}});
    add({{"f", 0.1}, {"negzero", -0.0}, {"big", 1e21}, {"small", 1e-7}, {"third", 1.0 / 3}, {"int", 2.0},
         {"huge", 1.7976931348623157e308}, {"tiny", 5e-324}, {"e15", 1e15}, {"e16", 123456789012345678.0}});
    json::Value::Array nested{json::Value(json::Object{}), json::Value(json::Value::Array{}), json::Value(1.5)};
    json::Object inner;
    inner.insert("y", json::Value(nested));
    inner.insert("x", json::Value(json::Object(out[2])));
    add({{"outer", json::Value(inner)}, {"list", json::Value(json::Value::Array{json::Value(inner), "s"})}});
    json::Object many;
    for (int i = 40; i > 0; --i) many.insert("k" + std::to_string(i * 7919 % 101), i);  // sorted the long way
    add({{"many", json::Value(many)}});
    return out;
}

TEST(JsonCanonicalWriter, ContentFixturesMatchTheValueRoad) {
    for (const std::string* text : {&content_fixtures::kMinimal, &content_fixtures::kFull}) {
        ActionContent c = read(*text);
        expect_same_bytes(c, kContentOmit);
        expect_same_bytes(c, kAnchoredOmit);
        expect_same_bytes(c, {});
    }
}

TEST(JsonCanonicalWriter, GeneratedContentsMatchTheValueRoad) {
    const ActionContent full = read(content_fixtures::kFull);
    const ActionContent minimal = read(content_fixtures::kMinimal);
    for (const json::Object& fields : field_variants()) {
        for (const ActionContent* base : {&full, &minimal}) {
            ActionContent c = *base;
            c.action.fields = fields;
            c.agent_identity = "key/with\"quote";
            expect_same_bytes(c, kContentOmit);
            expect_same_bytes(c, kAnchoredOmit);
        }
    }
}

TEST(JsonCanonicalWriter, ContentBytesEqualTheValueRoad) {
    ActionContent c = read(content_fixtures::kFull);
    json::Value value = ozra::records::action_content_to_value(c);
    value.as_object().erase("action_hash");
    auto expected = json::canonical_bytes_excluding(value, json::kHashRegionExcludedKeys);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(ozra::protocol::canonical_content_bytes(c), *expected);
    std::string tagged = "tag";
    ozra::protocol::append_canonical_content_bytes(tagged, c);
    EXPECT_EQ(tagged, "tag" + *expected);
}

TEST(JsonCanonicalWriter, OmitsOnlyTopLevelKeys) {
    json::Object inner;
    inner.insert("sig", 1);
    inner.insert("keep", 2);
    json::Object top;
    top.insert("sig", json::Value(inner));
    top.insert("b", json::Value(inner));
    top.insert("plat_hash", "x");
    constexpr std::string_view omit[] = {"plat_hash", "sig"};
    std::string out;
    ASSERT_TRUE(json::append_canonical(out, json::Value(top), omit));
    EXPECT_EQ(out, R"({"b":{"keep":2,"sig":1}})");
    expect_same_bytes(json::Value(top), omit);
}

// A repeated key (which member wins is the value's business) and a number that is not
// finite leave the caller's buffer as it was.
TEST(JsonCanonicalWriter, RefusesWhatOnlyTheValueCanDecide) {
    json::Object repeats;
    repeats.push_back("a", 1);
    repeats.push_back("a", 2);
    json::Object nan;
    nan.insert("x", std::nan(""));
    for (const json::Object& o : {repeats, nan}) {
        std::string out = "kept";
        EXPECT_FALSE(json::append_canonical(out, json::Value(o), {}));
        EXPECT_EQ(out, "kept");
    }
}

}  // namespace
