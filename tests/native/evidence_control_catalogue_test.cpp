// The control catalogue: the built-in document as a table, and the loader's refusals with
// the order in which it checks a row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "evidence/control_catalogue.hpp"

namespace {

using namespace ozra::evidence;
using K = EvidenceKind;
using F = Framework;

// EvidenceSet collapses repeats, and its list does not follow insertion order (see the repeated-id
// test below). So the order of kinds inside a `set_of` call does not affect equality.
EvidenceSet set_of(std::initializer_list<K> kinds) {
    EvidenceSet s;
    for (K k : kinds) s.insert(k);
    return s;
}

// Holds only the fields compared exactly; title and attestation are checked loosely in the loop.
struct Row {
    std::string id;
    F framework;
    EvidenceSet required;
    EvidenceSet helps;
};

// Rows are compared by index, so the built-in order of the twenty controls is pinned as well as
// their contents.
TEST(ControlCatalogue, BuiltInDocumentHoldsTheTwentyControlsInOrder) {
    const std::vector<Row> expected = {
        {"CC6.1", F::Soc2, set_of({K::SignedReceipt, K::TofuPin}), set_of({K::ApproverCosign})},
        {"CC6.3", F::Soc2, set_of({K::SignedReceipt, K::PolicyGate, K::ApproverCosign}), {}},
        {"CC7.2", F::Soc2, set_of({K::SignedReceipt, K::AuditChain}), set_of({K::ReceiptChain, K::TsaAnchor})},
        {"CC7.3", F::Soc2, set_of({K::SignedReceipt, K::PolicyGate}), set_of({K::AuditChain})},
        {"PI1.2", F::Soc2, set_of({K::SignedReceipt, K::ReplayCassette}), set_of({K::ReceiptChain})},
        {"A.8.15", F::Iso27001, set_of({K::SignedReceipt, K::AuditChain}), set_of({K::TsaAnchor, K::ReceiptChain})},
        {"A.8.16", F::Iso27001, set_of({K::SignedReceipt, K::PolicyGate}), set_of({K::AuditChain})},
        {"A.5.16", F::Iso27001, set_of({K::SignedReceipt, K::TofuPin}), {}},
        {"A.8.10", F::Iso27001, set_of({K::SignedReceipt, K::PreSignRedaction}), {}},
        {"MEASURE-2.7", F::NistAiRmf, set_of({K::SignedReceipt, K::AuditChain}),
         set_of({K::ReceiptChain, K::TsaAnchor})},
        {"MANAGE-2.2", F::NistAiRmf, set_of({K::SignedReceipt, K::PolicyGate, K::ApproverCosign}), {}},
        {"GOVERN-1.2", F::NistAiRmf, set_of({K::SignedReceipt, K::TofuPin, K::PolicyGate}),
         set_of({K::ApproverCosign})},
        {"Art.12", F::EuAiAct, set_of({K::SignedReceipt, K::AuditChain, K::TofuPin}),
         set_of({K::TsaAnchor, K::ReceiptChain})},
        {"Art.12.1", F::EuAiAct, set_of({K::SignedReceipt, K::ReceiptChain}),
         set_of({K::AuditChain, K::ReplayCassette})},
        {"Art.15", F::EuAiAct, set_of({K::SignedReceipt, K::ReplayCassette}), set_of({K::TsaAnchor})},
        {"Art.15.4", F::EuAiAct, set_of({K::SignedReceipt, K::AuditChain}),
         set_of({K::ReceiptChain, K::TsaAnchor, K::ContentGuardrail})},
        {"164.312(b)", F::Hipaa, set_of({K::SignedReceipt, K::AuditChain}), set_of({K::ReceiptChain, K::TsaAnchor})},
        {"164.312(c)(1)", F::Hipaa, set_of({K::SignedReceipt, K::AuditChain}), set_of({K::ReceiptChain})},
        {"164.312(a)(1)", F::Hipaa, set_of({K::SignedReceipt, K::TofuPin}), set_of({K::ApproverCosign})},
        {"164.514(a)", F::Hipaa, set_of({K::SignedReceipt, K::PreSignRedaction}), {}},
    };
    auto catalogue = load_builtin_control_catalogue();
    ASSERT_TRUE(catalogue.has_value()) << catalogue.error().message();
    // The count is asserted first so the index loop cannot run past either vector.
    ASSERT_EQ(catalogue->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Control& c = (*catalogue)[i];
        EXPECT_EQ(c.id, expected[i].id) << i;
        EXPECT_EQ(c.framework, expected[i].framework) << c.id;
        EXPECT_TRUE(c.required == expected[i].required) << c.id;
        EXPECT_TRUE(c.helps == expected[i].helps) << c.id;
        EXPECT_FALSE(c.title.empty()) << c.id;
        // Every control's manual attestation must begin with the "OZRA " prefix.
        EXPECT_TRUE(c.manual_attestation.starts_with("OZRA ")) << c.id;
    }
    EXPECT_EQ((*catalogue)[0].title, "Logical access \u2014 identity is established before action");
}

// Emits one `[[control]]` TOML entry with single-quoted literal strings. `framework` is pasted in
// raw, so callers can pass a quoted name or an inline table. `lists` goes just before
// `manual_attestation` and must therefore end in a newline.
std::string control(const std::string& id, const std::string& framework, const std::string& lists) {
    return "[[control]]\nid = '" + id + "'\nframework = " + framework + "\ntitle = 't'\n" + lists +
           "manual_attestation = 'm'\n";
}

// The smallest required list the loader accepts.
const std::string kOk = "evidence_required = ['signed_receipt']\n";

struct Case {
    std::string name;
    std::string text;
    std::string expected;  // "ok" or the whole message
};

// Lets gtest name a failing case by its `name` instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ControlLoader : public ::testing::TestWithParam<Case> {};

// Success is mapped to "ok", so each case compares one whole string: either "ok" or the exact
// refusal.
TEST_P(ControlLoader, RefusesWithTheFirstFaultOfARow) {
    auto catalogue = load_control_catalogue(GetParam().text);
    EXPECT_EQ(catalogue ? "ok" : catalogue.error().message(), GetParam().expected);
}

// Duplicates are keyed by framework and id, as in `Soc2/CC7.2`, so one id under two frameworks is
// allowed. The table form `{ nist_ai_rmf = {} }` keys the same as the string form, and ids compare
// case-sensitively. Within a row, the duplicate check comes first, then unknown required ids, then
// an empty or absent required list (one message for both), then unknown helping ids.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlLoader,
    ::testing::Values(
        Case{"SameIdUnderTwoFrameworks", control("CC7.2", "'soc2'", kOk) + control("CC7.2", "'hipaa'", kOk), "ok"},
        // Reported before the second row's lists are looked at.
        Case{"Duplicate", control("CC7.2", "'soc2'", kOk) + control("CC7.2", "'soc2'", "evidence_required = ['x']\n"),
             "duplicate control `Soc2/CC7.2` in catalogue"},
        Case{"DuplicateUnderTableFormFramework",
             control("A.1", "{ nist_ai_rmf = {} }", kOk) + control("A.1", "'nist_ai_rmf'", kOk),
             "duplicate control `NistAiRmf/A.1` in catalogue"},
        Case{"IdsCompareExactly", control("a.1", "'eu_ai_act'", kOk) + control("A.1", "'eu_ai_act'", kOk), "ok"},
        Case{"UnknownRequired", control("C1", "'soc2'", "evidence_required = ['signed_receipt', 'Signed_receipt']\n"),
             "control `C1` references unknown evidence id `Signed_receipt`"},
        // Emptiness is tested before the helping list is read.
        Case{"EmptyRequired", control("C2", "'soc2'", "evidence_required = []\nevidence_helps = ['bogus']\n"),
             "control `C2` lists no `evidence_required`"},
        Case{"MissingRequired", control("C3", "'iso27001'", "evidence_helps = ['bogus']\n"),
             "control `C3` lists no `evidence_required`"},
        Case{"UnknownHelps", control("C4", "'soc2'", kOk + "evidence_helps = ['tofu_pin', 'tsa']\n"),
             "control `C4` references unknown evidence id `tsa`"},
        Case{"NoControlKey", "title = 'other keys are ignored'\n[meta]\nx = 1\n", "ok"}));

// The repeated `tofu_pin` collapses into one entry. Stray keys (`version`, `note`) are ignored,
// and empty text loads as an empty catalogue.
TEST(ControlLoader, RepeatedIdsCollapseAndOtherKeysAreIgnored) {
    auto catalogue = load_control_catalogue(
        "version = 3\n" +
        control("C", "'hipaa'",
                "evidence_required = ['tofu_pin', 'signed_receipt', 'tofu_pin']\nevidence_helps = []\nnote = 1\n"));
    ASSERT_TRUE(catalogue.has_value()) << catalogue.error().message();
    ASSERT_EQ(catalogue->size(), 1U);
    // SignedReceipt comes back first although `tofu_pin` was listed first, so `list()` uses the
    // set's own order.
    EXPECT_EQ((*catalogue)[0].required.list(), (std::vector<K>{K::SignedReceipt, K::TofuPin}));
    EXPECT_TRUE((*catalogue)[0].helps.empty());
    EXPECT_TRUE(load_control_catalogue("")->empty());
}

// Schema faults come out as TOML parse errors under a fixed prefix. Framework names are
// case-sensitive ('SOC2' is refused). The unclosed header case quotes the source line as "1 |
// [[control]".
TEST(ControlLoader, SchemaFaultsAreParseErrorsWithThePlace) {
    struct SchemaCase {
        std::string text;
        std::string message_line;
    };
    const std::vector<SchemaCase> cases = {
        {"[[control]]\nid = 'X'\nframework = 'soc2'\nevidence_required = ['signed_receipt']\n"
         "manual_attestation = 'm'\n",
         "missing field `title`"},
        {control("X", "'SOC2'", kOk),
         "unknown variant `SOC2`, expected one of `soc2`, `iso27001`, `nist_ai_rmf`, `eu_ai_act`, `hipaa`"},
        {control("X", "'soc2'", "evidence_required = 'signed_receipt'\n"),
         "invalid type: string \"signed_receipt\", expected a sequence"},
        {"[[control]\n", "1 | [[control]"},
    };
    for (const auto& c : cases) {
        auto catalogue = load_control_catalogue(c.text);
        ASSERT_FALSE(catalogue.has_value()) << c.text;
        const std::string message = catalogue.error().message();
        EXPECT_TRUE(message.starts_with("parsing controls catalogue: TOML parse error at line ")) << message;
        // Appending "\n" makes the expected text match the end of a line in the message, not just
        // a substring.
        EXPECT_NE(message.find(c.message_line + "\n"), std::string::npos) << message;
    }
}

}  // namespace
