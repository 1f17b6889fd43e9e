// Redaction on a fields object in place, as the pipeline calls it: member order kept, and
// a failing commit leaves the object exactly as it came in.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "protocol/redaction.hpp"

namespace {

namespace protocol = ozra::protocol;
namespace json = ozra::json;

json::Object fields_of(std::string_view text) {
    auto fields = json::read_bytes<json::Object>(text);
    EXPECT_TRUE(fields.has_value()) << (fields ? "" : fields.error().text());
    return fields ? *fields : json::Object{};
}

std::vector<protocol::RedactionSalt> salts(std::size_t n) {
    std::vector<protocol::RedactionSalt> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i].fill(static_cast<std::uint8_t>(i + 1));
    return out;
}

TEST(Redaction, DestructiveInPlaceKeepsOrder) {
    json::Object fields = fields_of(R"({"z":{"y":1,"x":[2]},"a":3})");
    const std::vector<std::string> paths{"z.x", "nope", "a"};
    const auto record = protocol::redact_fields_destructive(fields, paths);
    EXPECT_EQ(json::to_json(fields), R"({"z":{"y":1,"x":"[redacted]"},"a":"[redacted]"})");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(json::to_json(*record),
              R"({"mode":"destructive","markers":[{"field_path":"z.x","algorithm":"drop/v1","commitment":""},)"
              R"({"field_path":"a","algorithm":"drop/v1","commitment":""}]})");
}

TEST(Redaction, CommitInPlace) {
    json::Object fields = fields_of(R"({"b":{"c":1},"a":2})");
    const std::vector<std::string> paths{"b.c", "a"};
    const auto s = salts(2);
    auto done = protocol::redact_fields_commit(fields, paths, s);
    ASSERT_TRUE(done.has_value());
    ASSERT_EQ(done->reveals.size(), 2u);
    const std::string c1 = protocol::salted_commitment(s[0], "b.c", "1");
    const std::string c2 = protocol::salted_commitment(s[1], "a", "2");
    EXPECT_EQ(json::to_json(fields), R"({"b":{"c":{"_sd":")" + c1 + R"("}},"a":{"_sd":")" + c2 + R"("}})");
    ASSERT_TRUE(done->record.has_value());
    EXPECT_EQ(done->record->merkle_root, protocol::redaction_merkle_root(done->record->markers));
    for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(protocol::check_reveal(done->reveals[i], done->record->markers[i]));
}

struct FailingCommit {
    const char* name;
    const char* fields;
    std::vector<std::string> paths;
    std::size_t salts;
    std::size_t present;
    std::vector<std::string> top_level_keys = {};

    friend void PrintTo(const FailingCommit& c, std::ostream* os) { *os << c.name; }
};

class RedactionFailingCommit : public ::testing::TestWithParam<FailingCommit> {};

// Whether the count made up front catches it or the salts run out half-way, the caller's
// object is untouched: byte for byte, and as a value.
TEST_P(RedactionFailingCommit, LeavesFieldsAsTheyWere) {
    const FailingCommit& c = GetParam();
    json::Object fields = fields_of(c.fields);
    const json::Object before = fields;
    const auto s = salts(c.salts);
    auto done = protocol::redact_fields_commit(fields, c.paths, s, c.top_level_keys);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), (protocol::RedactError{c.present, c.salts}));
    EXPECT_EQ(fields, before);
    EXPECT_EQ(json::to_json(fields), json::to_json(before));
}

INSTANTIATE_TEST_SUITE_P(
    Redaction, RedactionFailingCommit,
    ::testing::Values(
        FailingCommit{"UpFront", R"({"a":1,"b":2})", {"a", "b"}, 1, 2},
        FailingCommit{"HalfWay", R"({"a":{"q":[1,{"r":2}]},"b":3})", {"b", "a", "a._sd"}, 2, 3},
        // The inner member is committed first, then its parent, then the parent's commitment:
        // the restored parent must hold the original inner value again.
        FailingCommit{"HalfWayNested", R"({"p":{"k":"v","m":1},"z":0})", {"p.k", "p", "p._sd"}, 2, 3},
        // Present top-level keys count with the paths; an absent one does not.
        FailingCommit{"TopLevelKeys", R"({"p":1,"k.1":2,"k.2":3})", {"p"}, 2, 3, {"k.1", "k.3", "k.2"}}),
    [](const ::testing::TestParamInfo<FailingCommit>& info) { return std::string(info.param.name); });

TEST(Redaction, ErrorText) {
    EXPECT_EQ((protocol::RedactError{2, 1}).display(),
              "insufficient redaction salts: 2 present field(s) to commit, 1 salt(s) supplied");
}

// Top-level keys are named as they are, a dot in them included, and come after the paths of
// the same call: what the pipeline does with the personal-data detector's names.
TEST(RedactionTopLevelKeys, DestructiveTakesTheLiteralMemberAfterThePaths) {
    json::Object fields = fields_of(R"({"user":{"email":"x"},"user.email":"a@b.co","a.":{"":1}})");
    const std::vector<std::string> paths{"user.email"};
    // "a." as a key is the top-level member of that name, not the empty member inside a; a
    // key that no member has exactly is absent and skipped.
    const std::vector<std::string> keys{"a.", "user.email", "missing.key"};
    const auto record = protocol::redact_fields_destructive(fields, paths, keys);
    EXPECT_EQ(json::to_json(fields),
              R"({"user":{"email":"[redacted]"},"user.email":"[redacted]","a.":"[redacted]"})");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(json::to_json(*record),
              R"({"mode":"destructive","markers":[{"field_path":"user.email","algorithm":"drop/v1","commitment":""},)"
              R"({"field_path":"a.","algorithm":"drop/v1","commitment":""},)"
              R"({"field_path":"user.email","algorithm":"drop/v1","commitment":""}]})");
}

TEST(RedactionTopLevelKeys, AKeyWithNoMemberOfItsExactNameGivesNoRecord) {
    json::Object fields = fields_of(R"({"user":{"email":"x"}})");
    const std::vector<std::string> keys{"user.email"};
    EXPECT_FALSE(protocol::redact_fields_destructive(fields, {}, keys).has_value());
    EXPECT_EQ(json::to_json(fields), R"({"user":{"email":"x"}})");
}

TEST(RedactionTopLevelKeys, CommitUsesOneSaltPerPresentNameAndTheNameAsWritten) {
    json::Object fields = fields_of(R"({"user":{"email":"x"},"user.email":"a@b.co"})");
    const std::vector<std::string> paths{"user.email", "absent"};
    const std::vector<std::string> keys{"user.email"};
    const auto s = salts(2);
    auto done = protocol::redact_fields_commit(fields, paths, s, keys);
    ASSERT_TRUE(done.has_value());
    const std::string nested = protocol::salted_commitment(s[0], "user.email", R"("x")");
    const std::string top = protocol::salted_commitment(s[1], "user.email", R"("a@b.co")");
    EXPECT_EQ(json::to_json(fields),
              R"({"user":{"email":{"_sd":")" + nested + R"("}},"user.email":{"_sd":")" + top + R"("}})");
    ASSERT_TRUE(done->record.has_value());
    ASSERT_EQ(done->reveals.size(), 2u);
    std::string salt_hex;
    for (int i = 0; i < 32; ++i) salt_hex += "02";
    EXPECT_EQ(done->reveals[1], (protocol::RevealJson{"user.email", salt_hex, R"("a@b.co")"}));
    for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(protocol::check_reveal(done->reveals[i], done->record->markers[i]));
    EXPECT_FALSE(protocol::check_reveal(done->reveals[1], done->record->markers[0]));
}

}  // namespace
