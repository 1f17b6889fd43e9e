// The TOML adapter: document order, the error frame, typed records in table and array
// form, presence, unknown keys, enumerations, integer ranges, untagged enumerations, the
// TOML 1.1 additions and the refusal of what TOML 1.1 does not have.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/enumeration.hpp"
#include "json/writer.hpp"
#include "toml/record.hpp"
#include "toml/to_json.hpp"

namespace sample {

// Colour is read by the names its enumeration gives it, either as a plain string or as a one-key
// table such as `{ green = {} }` or `{ green = [] }`; an empty table, a table of two keys or a
// number is refused, as the Schema cases show.
enum class Colour : std::uint8_t { Red, Green, Blue };
// AnyWord's only name is "any", matched exactly: `choice = 'Any'` fits neither alternative of
// Choice and is refused.
enum class AnyWord : std::uint8_t { Any };

// In array form an Item is a sequence of exactly five elements in the order the schema lists them,
// e.g. `['a', 1, ['t'], true, 'green']`; four or six elements give an "invalid length" error.
struct Item {
    std::string name;
    // Read as u32: 4294967295 is accepted, while 4294967296, -1 and 1.5 are refused with the value
    // quoted in the message.
    std::uint32_t count = 0;
    std::vector<std::string> tags;
    // Absent stays nullopt; `flag = false` yields an engaged optional holding false, so absence
    // and false are told apart.
    std::optional<bool> flag;
    // An absent key does not leave Red here: the schema's by_default sets Blue, as
    // KeepsTheValuesRead checks.
    Colour colour = Colour::Red;
};

// Strict is the only record here that refuses keys it does not name, so `other = 1` fails here
// while `unknown = 3` in an Item is ignored.
struct Strict {
    std::string id;
};

using Choice = std::variant<AnyWord, Colour>;

// The root record of every load in this file; no field is required, so an empty document or one
// with only unrelated keys loads as "ok".
struct Doc {
    std::vector<Item> item;
    std::optional<Strict> strict;
    std::optional<Choice> choice;
    std::int64_t order = 0;
    // Keeps the value as an untyped node, so mixed arrays, times and TOML 1.1 escapes are accepted
    // without a typed check.
    std::optional<ozra::toml::Node> raw;
};

}  // namespace sample

template <>
inline constexpr auto ozra::json::enumeration<sample::Colour> =
    ozra::json::enum_names("Colour", ozra::json::name("red"), ozra::json::name("green"), ozra::json::name("blue"));
template <>
inline constexpr auto ozra::json::enumeration<sample::AnyWord> =
    ozra::json::enum_names("AnyWord", ozra::json::name("any"));

// name and count must be present, tags and colour fall back to defaults, and flag stays empty when
// absent.
template <>
inline constexpr auto ozra::toml::schema<sample::Item> =
    ozra::toml::record<sample::Item>("Item", ozra::toml::required("name", &sample::Item::name),
                                     ozra::toml::required("count", &sample::Item::count),
                                     ozra::toml::defaulted("tags", &sample::Item::tags),
                                     ozra::toml::optional("flag", &sample::Item::flag),
                                     ozra::toml::defaulted("colour", &sample::Item::colour).by_default(sample::Colour::Blue));
// refuse_unknown_keys turns any key other than `id` into "unknown field `other`, expected `id`".
template <>
inline constexpr auto ozra::toml::schema<sample::Strict> =
    ozra::toml::record<sample::Strict>("Strict", ozra::toml::required("id", &sample::Strict::id)).refuse_unknown_keys();
// Choice is tried against each alternative; only plain names match, so `{ green = {} }`, which a
// Colour field accepts, fails here as "data did not match any variant of untagged enum Choice".
template <>
inline constexpr auto ozra::toml::untagged<sample::Choice> = ozra::toml::untagged_enum("Choice");
template <>
inline constexpr auto ozra::toml::schema<sample::Doc> = ozra::toml::record<sample::Doc>(
    "Doc", ozra::toml::defaulted("item", &sample::Doc::item), ozra::toml::optional("strict", &sample::Doc::strict),
    ozra::toml::optional("choice", &sample::Doc::choice), ozra::toml::defaulted("order", &sample::Doc::order),
    ozra::toml::optional("raw", &sample::Doc::raw));

namespace {

using namespace ozra;

// Collapses a load to "ok" or the full rendered error text, frame included, which the frame tests
// compare whole and the parameterised cases cut to its last line.
std::string outcome(const std::string& text) {
    auto doc = toml::load<sample::Doc>(text);
    return doc ? "ok" : doc.error();
}

TEST(TomlFrame, RendersTheSourceLineAndCaretsUnderTheSpan) {
    // The span covers the quoted value `"x"`, so the caret starts at column 9 and runs three
    // characters.
    EXPECT_EQ(outcome("[[item]]\nname = \"a\"\ncount = \"x\"\n"),
              "TOML parse error at line 3, column 9\n"
              "  |\n"
              "3 | count = \"x\"\n"
              "  |         ^^^\n"
              "invalid type: string \"x\", expected u32\n");
    // Columns count characters, not bytes; the gutter widens with the line number.
    std::string text(9, '\n');
    text += "[[item]]\nname = \"\xC3\xA9\xC3\xA9\"\ncount = -1\n";
    EXPECT_EQ(outcome(text),
              "TOML parse error at line 12, column 9\n"
              "   |\n"
              "12 | count = -1\n"
              "   |         ^^\n"
              "invalid value: integer `-1`, expected u32\n");
}

TEST(TomlFrame, SyntaxErrorsAreFramedAndKeyedFormHasNoPosition) {
    const std::string frame = outcome("a = \n");
    // rfind with position 0 tests only for this prefix; column 5 is just past `a = `, where the
    // missing value should begin.
    EXPECT_EQ(frame.rfind("TOML parse error at line 1, column 5\n  |\n1 | a = \n  |     ^\n", 0), 0u) << frame;
    EXPECT_EQ(frame.back(), '\n');

    // An Error with a default span has no position, so render prints the message and then the key
    // path joined by dots, ignoring the source text; with no keys only the message remains.
    toml::Error keyed{"missing field `id`", {}, {"a", "b"}};
    EXPECT_EQ(keyed.render("whatever"), "missing field `id`\nin `a.b`\n");
    toml::Error bare{"missing field `id`", {}, {}};
    EXPECT_EQ(bare.render(""), "missing field `id`\n");
}

TEST(TomlDocument, KeepsDocumentOrderAndPlaces) {
    // Root members keep the order written, not sorted; the `[mid]` header and `[[arr]]` array of
    // tables join them as ordinary members.
    auto root = toml::parse("zeta = 1\nalpha = { y = 2, b = 3 }\n[mid]\nk = 'v'\n[[arr]]\n");
    ASSERT_TRUE(root);
    std::vector<std::string> keys;
    for (const auto& m : root->members) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "mid", "arr"}));
    const toml::Node* alpha = root->find("alpha");
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->members.at(0).key, "y");
    EXPECT_EQ(alpha->members.at(1).key, "b");
    EXPECT_EQ(alpha->span.begin, (toml::Location{2, 9}));
}

struct Case {
    std::string input;
    std::string expected;  // "ok" or the last line of the rendered error
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.input; }

std::string last_line(const std::string& text) {
    if (text == "ok") return text;
    // Drops the final newline, then keeps what follows the last remaining newline; text with no
    // other newline is kept whole.
    std::string t = text.substr(0, text.size() - 1);
    return t.substr(t.rfind('\n') == std::string::npos ? 0 : t.rfind('\n') + 1);
}

class TomlRecords : public ::testing::TestWithParam<Case> {};

// Each case compares only the message line, so position and frame are left to the TomlFrame tests.
TEST_P(TomlRecords, GiveTheSharedVocabulary) { EXPECT_EQ(last_line(outcome(GetParam().input)), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Schema, TomlRecords,
    ::testing::Values(
        Case{"", "ok"}, Case{"# only a comment\nother = 1\n", "ok"},
        Case{"[[item]]\nname = 'a'\ncount = 4294967295\n", "ok"},
        Case{"[[item]]\nname = 'a'\ncount = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
        Case{"[[item]]\nname = 'a'\ncount = 1.5\n", "invalid type: floating point `1.5`, expected u32"},
        Case{"[[item]]\nname = 'a'\n", "missing field `count`"},
        Case{"[[item]]\ncount = 1\n", "missing field `name`"},
        Case{"item = [['a', 1, ['t'], true, 'green']]\n", "ok"},
        Case{"item = [['a']]\n", "invalid length 1, expected struct Item with 5 elements"},
        Case{"item = [['a', 1, [], true, 'red', 'extra']]\n", "invalid length 6, expected 5 elements in sequence"},
        Case{"item = [7]\n", "invalid type: integer `7`, expected struct Item"},
        Case{"item = {}\n", "invalid type: map, expected a sequence"},
        Case{"[[item]]\nname = 'a'\ncount = 1\ntags = 'x'\n", "invalid type: string \"x\", expected a sequence"},
        Case{"[[item]]\nname = 'a'\ncount = 1\nflag = 1\n", "invalid type: integer `1`, expected a boolean"},
        Case{"[[item]]\nname = 1979-05-27\ncount = 1\n", "invalid type: datetime, expected a string"},
        Case{"[[item]]\nname = 'a'\ncount = 1\ncolour = 'pink'\n",
             "unknown variant `pink`, expected one of `red`, `green`, `blue`"},
        Case{"[[item]]\nname = 'a'\ncount = 1\ncolour = { green = {} }\n", "ok"},
        Case{"[[item]]\nname = 'a'\ncount = 1\ncolour = { green = [] }\n", "ok"},
        Case{"[[item]]\nname = 'a'\ncount = 1\ncolour = {}\n", "wanted exactly 1 element, found 0 elements"},
        Case{"[[item]]\nname = 'a'\ncount = 1\ncolour = { red = {}, blue = {} }\n",
             "wanted exactly 1 element, more than 1 element"},
        Case{"[[item]]\nname = 'a'\ncount = 1\ncolour = 3\n", "wanted string or table"},
        Case{"[[item]]\nname = 'a'\ncount = 1\nunknown = 3\n", "ok"},
        Case{"strict = { id = 'x', other = 1 }\n", "unknown field `other`, expected `id`"},
        Case{"strict = { id = 'x' }\n", "ok"},
        Case{"choice = 'any'\n", "ok"}, Case{"choice = 'green'\n", "ok"},
        Case{"choice = 'Any'\n", "data did not match any variant of untagged enum Choice"},
        Case{"choice = 3\n", "data did not match any variant of untagged enum Choice"},
        Case{"choice = { green = {} }\n", "data did not match any variant of untagged enum Choice"},
        Case{"order = -9223372036854775808\n", "ok"},
        Case{"raw = { a = [1, 2.5, 'x', 07:32:00] }\n", "ok"}));

// Same fixture as Schema, with inputs for what TOML 1.1 adds and for what it leaves out.
INSTANTIATE_TEST_SUITE_P(
    Toml11, TomlRecords,
    ::testing::Values(
        // The TOML 1.1 additions.
        Case{"strict = {\n  id = 'x',\n}\n", "ok"}, Case{"raw = \"\\e\\x41\"\n", "ok"},
        Case{"raw = 07:32\n", "ok"}, Case{"raw = 1979-05-27T07:32Z\n", "ok"},
        // What the syntax checker would take but TOML 1.1 does not have.
        Case{"raw = 0x1p3\n", "hexadecimal floating-point values are not TOML"},
        Case{"a+b = 1\n", "invalid bare key: only ASCII letters, digits, `_` and `-` may stand unquoted"},
        Case{"\xC3\xA9 = 1\n", "invalid bare key: only ASCII letters, digits, `_` and `-` may stand unquoted"},
        Case{"\"a+b\" = 1\n'\xC3\xA9' = 2\n", "ok"}));

TEST(TomlRecords, KeepsTheValuesRead) {
    // read_document gives the typed Doc or a structured Error with message and keys, where load
    // gives rendered text.
    auto doc = toml::read_document<sample::Doc>(
        "order = -3\nchoice = 'blue'\n[[item]]\nname = 'a'\ncount = 7\ntags = ['x', 'y']\n"
        "[[item]]\nname = 'b'\ncount = 0\nflag = false\ncolour = 'green'\n");
    ASSERT_TRUE(doc) << doc.error().message;
    ASSERT_EQ(doc->item.size(), 2u);
    EXPECT_EQ(doc->item[0].name, "a");
    EXPECT_EQ(doc->item[0].count, 7u);
    EXPECT_EQ(doc->item[0].tags, (std::vector<std::string>{"x", "y"}));
    EXPECT_FALSE(doc->item[0].flag.has_value());
    EXPECT_EQ(doc->item[0].colour, sample::Colour::Blue);  // its own default
    EXPECT_EQ(doc->item[1].flag, std::optional<bool>(false));
    EXPECT_EQ(doc->item[1].colour, sample::Colour::Green);
    EXPECT_EQ(doc->order, -3);
    ASSERT_TRUE(doc->choice.has_value());
    // "blue" is not a name of AnyWord, so it lands in Colour, alternative 1 of Choice.
    EXPECT_EQ(doc->choice->index(), 1u);
}

TEST(TomlRecords, ErrorsCarryTheKeyPath) {
    auto doc = toml::read_document<sample::Doc>("[[item]]\nname = 'a'\ncount = 'x'\n");
    ASSERT_FALSE(doc);
    // The key path leads from the array of tables to the failing field; array position is not part
    // of it.
    EXPECT_EQ(doc.error().keys, (std::vector<std::string>{"item", "count"}));
}

TEST(TomlDocument, DateTimesAndEscapesReadAsWritten) {
    // Times without seconds gain ":00" when rendered; a full date-time keeps its fraction and
    // offset as written; `\e` is 0x1B and `\x41` is 'A'.
    auto root = toml::parse("a = 1979-05-27T07:32:00.5-07:30\nb = 07:32\nc = 1979-05-27\nd = \"\\e\\x41\"\n");
    ASSERT_TRUE(root) << root.error().message;
    EXPECT_EQ(toml::date_time_text(*root->find("a")), "1979-05-27T07:32:00.5-07:30");
    EXPECT_EQ(toml::date_time_text(*root->find("b")), "07:32:00");
    EXPECT_EQ(toml::date_time_text(*root->find("c")), "1979-05-27");
    EXPECT_EQ(root->find("d")->text, "\x1b" "A");
}

TEST(TomlDocument, RefusesCharactersOutsideTheWhiteSpaceTables) {
    // Characters the syntax checker's white-space test once had no answer for.
    for (const char* text : {"[a\xD2\x8A]\n", "a = \"\"\"x\\ \xD2\x8A\"\"\"\n", "a = 1 \xE2\xB4\x80\n", "\xC2\xA1 = 1\n"}) {
        auto root = toml::parse(text);
        EXPECT_FALSE(root) << text;
        if (!root) {
            // Refusal must carry a known position, not just a message.
            EXPECT_TRUE(root.error().span.known());
        }
    }
}

TEST(TomlDocument, RefusesDeepDottedKeysBeforeParsing) {
    std::string deep = "k";
    for (int i = 0; i < 200000; ++i) deep += ".k";
    auto refused = toml::parse(deep + " = 1\n");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "more than 32 dotted-key dots on one line");
    // With "k" then ".k" repeated, dot n stands at column 2n, so the 33rd dot, the first over the
    // limit, is at column 66.
    EXPECT_EQ(refused.error().span.begin, (toml::Location{1, 66}));

    // The column counts characters: a quoted key of three two-byte letters is five wide.
    std::string wide = "\"\xC3\xA9\xC3\xA9\xC3\xA9\"";
    for (int i = 0; i < 40; ++i) wide += ".k";
    auto wide_refused = toml::parse(wide + " = 1\n");
    ASSERT_FALSE(wide_refused);
    // The quoted key `"ééé"` takes columns 1 to 5, so its dots fall at 6, 8, …; the 33rd is at 6 +
    // 2 × 32 = 70.
    EXPECT_EQ(wide_refused.error().span.begin, (toml::Location{1, 70}));

    // Dots inside strings, comments, numbers and times do not count.
    std::string many = "a = [";
    for (int i = 0; i < 100; ++i) many += "1.5, '.', \"a.b.c\", 07:00:00.5, ";
    // Over a hundred dots inside floats, strings, times and the comment, none in a key, so the
    // limit is never reached.
    many += "]  # . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . .\n";
    EXPECT_TRUE(toml::parse(many)) << toml::parse(many).error().message;

    std::string nested = "a = ";
    for (int i = 0; i < 200; ++i) nested += "[";
    // 200 unclosed brackets nest too deep and are refused, with no dot limit involved.
    EXPECT_FALSE(toml::parse(nested));
}

}  // namespace


namespace {

TEST(TomlToJson, ConvertsEveryKindInDocumentOrder) {
    auto root = ozra::toml::parse(
        "z = 1\na = -2\nf = 1.5\nn = nan\ni = -inf\nb = true\ns = \"x\"\nl = [1, 'y']\n"
        "t = { k = 1, c = { d = 0 } }\nd = 1979-05-27T07:32:00Z\nlt = 07:32\n");
    ASSERT_TRUE(root);
    std::string out;
    ozra::json::Writer w(out);
    w.value(ozra::toml::to_json_value(*root));
    // NaN and infinities become null, date-times and local times become objects under a private
    // key, and a local time without seconds gains ":00".
    EXPECT_EQ(out,
              R"({"z":1,"a":-2,"f":1.5,"n":null,"i":null,"b":true,"s":"x","l":[1,"y"],"t":{"k":1,"c":{"d":0}},)"
              R"("d":{"$__toml_private_datetime":"1979-05-27T07:32:00Z"},"lt":{"$__toml_private_datetime":"07:32:00"}})");
}

}  // namespace
