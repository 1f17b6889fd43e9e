// The fine action catalog: the built-in document's shape, the loader's checks and
// messages, and the agreement of the typed-field extraction with the catalog's fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "classify/catalog.hpp"
#include "classify/field_extraction.hpp"
#include "json/record.hpp"

namespace {

using namespace ozra::classify;

TEST(ClassifyCatalog, BuiltinHasTenLanesAnd39Actions) {
    auto catalog = builtin_catalog();
    ASSERT_TRUE(catalog.has_value()) << fmt_catalog_error(catalog.error());
    const std::vector<std::pair<std::string, std::string>> lanes{
        {"model", "Model / LLM Inference"},        {"compute", "Compute / Local Tool Execution"},
        {"browser", "Browser / Computer-Use UI"},  {"network", "Network / HTTP API Egress"},
        {"payment", "Payment / Financial Transaction"}, {"data", "Data Egress / Bulk Movement"},
        {"storage", "Files / Object Storage"},     {"identity", "Identity / Access / Account"},
        {"automation", "Automation / Persistence"}, {"destroy", "Delete / Destroy"}};
    // Action counts per lane, in the order above; they sum to 5+5+7+4+3+4+3+3+1+4 = 39, matching
    // the total checked below.
    const std::vector<std::size_t> sizes{5, 5, 7, 4, 3, 4, 3, 3, 1, 4};
    ASSERT_EQ(catalog->size(), lanes.size());
    std::size_t actions = 0, fields = 0;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        EXPECT_EQ((*catalog)[i].id, lanes[i].first);
        EXPECT_EQ((*catalog)[i].label, lanes[i].second);
        EXPECT_EQ((*catalog)[i].actions.size(), sizes[i]) << lanes[i].first;
        actions += (*catalog)[i].actions.size();
        for (const ActionRow& row : (*catalog)[i].actions) fields += row.field.size();
    }
    EXPECT_EQ(actions, 39u);
    // 210 is the number of field rows summed over all 39 actions.
    EXPECT_EQ(fields, 210u);
    EXPECT_EQ(catalog->front().actions.front().id, "llm_completion");
    EXPECT_EQ(catalog->back().actions.back().id, "infra_destroy");
    // Lane 4 is the payment lane, and its first action is the one checked here.
    const ActionRow& pay = (*catalog)[4].actions[0];
    EXPECT_EQ(pay.id, "authorize_payment");
    EXPECT_EQ(pay.target_type, TargetType::Payee);
    ASSERT_EQ(pay.field.size(), 5u);
    EXPECT_EQ(pay.field[1].name, "amount");
    EXPECT_EQ(pay.field[1].type, FieldType::Money);
    EXPECT_EQ(pay.field[1].ops, (std::vector<FieldOp>{FieldOp::Gt, FieldOp::Lt, FieldOp::Eq}));
    // `values` is optional and is dereferenced without a check, so this also requires the third
    // payment field to declare values.
    EXPECT_EQ(pay.field[2].values->size(), 12u);
}

// A value for each catalog field under which extraction writes that field.
ozra::json::Value sample(const std::string& name) {
    // Fields that extraction converts get a value of the kind it accepts (the integer 1 for
    // numeric ones, a listed word for the others); every other field gets the plain string "x".
    if (name == "amount" || name == "budget" || name == "row_count_estimate") return ozra::json::Value(1);
    if (name == "currency") return ozra::json::Value("USD");
    if (name == "environment") return ozra::json::Value("dev");
    if (name == "classification") return ozra::json::Value("public");
    if (name == "origin") return ozra::json::Value("sdk");
    if (name == "observed_via") return ozra::json::Value("fs_hook");
    return ozra::json::Value("x");
}

// For each catalog action, a raw object holding exactly its fields must come back from extraction
// with the same set of keys; the keys are compared sorted because extraction steps may place their
// outputs anywhere.
TEST(ClassifyCatalog, ExtractionFillsExactlyTheCatalogFields) {
    auto catalog = builtin_catalog();
    ASSERT_TRUE(catalog.has_value());
    for (const CatalogDomain& domain : *catalog) {
        for (const ActionRow& row : domain.actions) {
            ozra::json::Object raw;
            std::vector<std::string> expected;
            for (const FieldRow& f : row.field) {
                raw.insert(f.name, sample(f.name));
                expected.push_back(f.name);
            }
            const auto out = extract_action_fields(row.id, raw);
            std::vector<std::string> got;
            for (const auto& m : out) got.push_back(m.key);
            std::vector<std::string> sorted_got = got, sorted_expected = expected;
            std::sort(sorted_got.begin(), sorted_got.end());
            std::sort(sorted_expected.begin(), sorted_expected.end());
            EXPECT_EQ(sorted_got, sorted_expected) << row.id;
            // The copied fields (those no step writes) keep the catalog's order.
            std::vector<std::string> copied_got, copied_expected;
            // Keys written by an extraction step rather than copied; their position in the output
            // is not checked, only their presence.
            const std::vector<std::string> step_keys{"amount", "budget", "currency", "host", "row_count_estimate",
                                                     "environment", "classification", "origin", "observed_via",
                                                     "pii_status"};
            auto copied = [&](const std::string& k) { return std::find(step_keys.begin(), step_keys.end(), k) == step_keys.end(); };
            for (const auto& k : got) if (copied(k)) copied_got.push_back(k);
            for (const auto& k : expected) if (copied(k)) copied_expected.push_back(k);
            EXPECT_EQ(copied_got, copied_expected) << row.id;
        }
    }
}

// A minimal one-action catalog that loads; each failing case edits or extends it.
constexpr const char* kRow = R"([[action]]
domain = "d"
domain_label = "D"
id = "a1"
label = "L"
coarse_verb = "payment"
target_type = "none"
target_label = "T"
)";

struct LoadCase {
    const char* name;
    std::string text;
    // Only this prefix is compared, so a message may continue past it.
    std::string message;  // a prefix of the message
};

class ClassifyCatalogLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ClassifyCatalogLoad, Fails) {
    auto catalog = load_catalog(GetParam().text);
    ASSERT_FALSE(catalog.has_value());
    const std::string message = fmt_catalog_error(catalog.error());
    // On a mismatch the full message is printed, which shows where it diverged from the prefix.
    EXPECT_EQ(message.substr(0, GetParam().message.size()), GetParam().message) << message;
}

// Replaces only the first occurrence; `from` must occur in `text`, since on a miss find returns
// npos and replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Classify, ClassifyCatalogLoad,
    ::testing::Values(
        LoadCase{"VerbCase", replaced(kRow, "\"payment\"", "\"Payment\""),
                 "parsing action catalog: TOML parse error at line 6, column 15\n"},
        LoadCase{"NoTargetLabel", replaced(kRow, "target_label = \"T\"\n", ""),
                 "parsing action catalog: TOML parse error at line 1"},
        LoadCase{"RepeatedKey", std::string(kRow) + "id = \"again\"\n", "parsing action catalog: TOML parse error"},
        LoadCase{"EnumEmptyValues",
                 std::string(kRow) + "[[action.field]]\nname = \"f\"\ntype = \"enum\"\nops = [\"eq\"]\nvalues = []\n",
                 "action `a1` field `f` is type=enum but declares no values"},
        LoadCase{"EnumNoValues", std::string(kRow) + "[[action.field]]\nname = \"f\"\ntype = \"enum\"\nops = [\"eq\"]\n",
                 "action `a1` field `f` is type=enum but declares no values"},
        LoadCase{"StringEmptyValues",
                 std::string(kRow) + "[[action.field]]\nname = \"f\"\ntype = \"string\"\nops = [\"eq\"]\nvalues = []\n",
                 "action `a1` field `f` is type=String but declares enum values"},
        LoadCase{"OpsFirst", std::string(kRow) + "[[action.field]]\nname = \"f\"\ntype = \"enum\"\nops = []\n",
                 "action `a1` field `f` declares no ops"},
        LoadCase{"DuplicateIdBeforeFields",
                 std::string(kRow) + replaced(replaced(kRow, "\"d\"", "\"other\""), "\"none\"", "\"url\"") +
                     "[[action.field]]\nname = \"f\"\ntype = \"enum\"\nops = []\n",
                 "duplicate action id `a1` in catalog"}),
    [](const auto& info) { return std::string(info.param.name); });

// The third row reuses domain "d" under another label and joins the first domain, keeping the
// label "D" from that domain's first row; domain "e" opens second because its first row comes
// second. Empty text loads as an empty catalog.
TEST(ClassifyCatalog, DomainsOpenInOrderOfFirstRow) {
    const std::string text = std::string(kRow) + replaced(replaced(kRow, "\"a1\"", "\"a2\""), "\"d\"", "\"e\"") +
                             replaced(replaced(kRow, "\"a1\"", "\"a3\""), "\"D\"", "\"Other label\"");
    auto catalog = load_catalog(text);
    ASSERT_TRUE(catalog.has_value()) << fmt_catalog_error(catalog.error());
    ASSERT_EQ(catalog->size(), 2u);
    EXPECT_EQ((*catalog)[0].id, "d");
    EXPECT_EQ((*catalog)[0].label, "D");
    ASSERT_EQ((*catalog)[0].actions.size(), 2u);
    EXPECT_EQ((*catalog)[0].actions[1].id, "a3");
    EXPECT_EQ((*catalog)[1].id, "e");
    EXPECT_TRUE((*catalog)[1].actions[0].field.empty());
    EXPECT_TRUE(load_catalog("").value().empty());
}

}  // namespace
