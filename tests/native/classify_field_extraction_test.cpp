// Typed fields of a fine action from the caller's raw argument map, and the reading of
// numbers out of texts that amounts rely on.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "classify/field_extraction.hpp"
#include "classify/text_number.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace {

using namespace ozra::classify;

// Checks how typed fields are pulled from a caller's raw arguments. numeric_reading drops currency
// signs, words and thousands separators from a text, and refuses when dropping them would change
// the meaning. field_number turns a double into a JSON value, and match_alias_ci matches a
// vocabulary entry after trimming and ASCII case folding. extract_action_fields maps an action
// name and a raw argument object to a JSON object of typed fields. Results are compared as JSON
// text, so key order and number formatting are checked along with the values.
struct NumberCase {
    const char* text;
    std::optional<double> reading;
};

class ClassifyTextNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ClassifyTextNumber, Reads) {
    const auto got = numeric_reading(GetParam().text);
    // Exact equality works because each expected value, 1000000.25 included, is exactly
    // representable as a double.
    EXPECT_EQ(got, GetParam().reading) << GetParam().text;
}

// In these cases a comma reads as a thousands separator only when three digits follow it, so
// "1,000" reads as 1000 while "1,5" and "5,00 EUR" give nothing. A leading word or letter is
// dropped, as in "v1000", but a minus sign anywhere, an exponent or a second dot means no reading.
INSTANTIATE_TEST_SUITE_P(
    Classify, ClassifyTextNumber,
    ::testing::Values(
        // Dropping separators, signs of currency and units keeps the meaning.
        NumberCase{"$1,234.50", 1234.5}, NumberCase{"100 USD", 100.0}, NumberCase{"1234.5", 1234.5},
        NumberCase{"v1000", 1000.0}, NumberCase{"EUR 12", 12.0}, NumberCase{"1,000", 1000.0},
        NumberCase{"1,000,000.25", 1000000.25}, NumberCase{".5", 0.5}, NumberCase{"5.", 5.0},
        NumberCase{"Eve 7", 7.0},
        // Dropping would change the meaning: no reading.
        NumberCase{"-5", std::nullopt}, NumberCase{"$-5", std::nullopt}, NumberCase{"1e3", std::nullopt},
        NumberCase{"2.5E-4", std::nullopt}, NumberCase{"1e+9", std::nullopt},
        NumberCase{"\u20AC5.000,00", std::nullopt}, NumberCase{"1,5", std::nullopt},
        NumberCase{"5,00 EUR", std::nullopt}, NumberCase{"1.2.3", std::nullopt},
        // Nothing to read, or a minus in the middle.
        NumberCase{"n/a", std::nullopt}, NumberCase{"", std::nullopt}, NumberCase{".", std::nullopt},
        NumberCase{"5-3", std::nullopt}));

// A run of 400 nines reads as infinity rather than failing, and a 1 after 400 zeros reads as 0.0.
TEST(ClassifyTextNumber, HugeAndTinyTexts) {
    EXPECT_EQ(numeric_reading(std::string(400, '9')), std::numeric_limits<double>::infinity());
    EXPECT_EQ(numeric_reading("0." + std::string(400, '0') + "1"), 0.0);
}

// Integral values below 2^53 in magnitude are written without a fraction, "-3" included, while
// 2^53 itself keeps ".0". NaN and infinity become null.
TEST(ClassifyFieldNumber, IntegersBelowTwoToThe53) {
    EXPECT_EQ(ozra::json::to_json(field_number(100.0)), "100");
    EXPECT_EQ(ozra::json::to_json(field_number(-3.0)), "-3");
    EXPECT_EQ(ozra::json::to_json(field_number(1234.5)), "1234.5");
    EXPECT_EQ(ozra::json::to_json(field_number(9007199254740991.0)), "9007199254740991");
    EXPECT_EQ(ozra::json::to_json(field_number(9007199254740992.0)), "9007199254740992.0");
    EXPECT_EQ(ozra::json::to_json(field_number(std::nan(""))), "null");
    EXPECT_EQ(ozra::json::to_json(field_number(INFINITY)), "null");
}

// The no-break space U+00A0 is trimmed as well. The whole trimmed text must equal an entry, so
// "Production" does not match "prod".
TEST(ClassifyMatchAlias, TrimsAndIgnoresAsciiCase) {
    constexpr std::array<std::string_view, 3> vocabulary{"dev", "staging", "prod"};
    EXPECT_EQ(match_alias_ci(" PROD\u00A0", vocabulary), "prod");
    EXPECT_EQ(match_alias_ci("Production", vocabulary), std::nullopt);
    EXPECT_EQ(match_alias_ci("", vocabulary), std::nullopt);
}

// raw is JSON text and fields is the exact expected output text. name becomes the test name
// through the lambda at the end of the table, so it must be unique and hold only letters, digits
// and underscores.
struct ExtractCase {
    const char* name;
    const char* action;
    const char* raw;
    const char* fields;
};

class ClassifyExtract : public ::testing::TestWithParam<ExtractCase> {};

// The raw text must parse and be a JSON object; a parse failure stops the case with the parser's
// message.
TEST_P(ClassifyExtract, Fields) {
    auto raw = ozra::json::parse_text(GetParam().raw);
    ASSERT_TRUE(raw.has_value()) << raw.error().text();
    const auto fields = extract_action_fields(GetParam().action, raw->as_object());
    EXPECT_EQ(ozra::json::to_json(fields), GetParam().fields);
}

// Unknown actions give {} whatever the keys. The first money key present wins even when null, and
// text with no reading is kept as text; for agent_delegation the amount key fills budget ahead of
// budget itself. A currency without an amount is dropped, and an unknown one becomes "other". URLs
// lose scheme, user, port, path, query and fragment and are lowered; a host key is copied
// untouched, and a non-string value falls through to the next key. Negative or oversized row texts
// are dropped, while row numbers clamp at 0, truncate and saturate. Copied fields match names
// exactly, keep their kind, follow catalog order and never replace a computed key.
INSTANTIATE_TEST_SUITE_P(
    Classify, ClassifyExtract,
    ::testing::Values(
        ExtractCase{"UnknownAction", "not_an_action", R"({"amount":5,"host":"h","url":"https://x"})", "{}"},
        // Money and currency.
        ExtractCase{"PriceAndCcy", "authorize_payment", R"({"price":"$1,234.50","ccy":"eur"})",
                    R"({"amount":1234.5,"currency":"EUR"})"},
        ExtractCase{"TotalWithUnit", "authorize_payment", R"({"total":"100 USD"})",
                    R"({"amount":100,"currency":"other"})"},
        ExtractCase{"FirstPresentNullWins", "authorize_payment", R"({"amount":null,"price":5})",
                    R"({"amount":null,"currency":"other"})"},
        ExtractCase{"TextKept", "authorize_payment", R"({"amount":"n/a"})", R"({"amount":"n/a","currency":"other"})"},
        ExtractCase{"ExponentKept", "authorize_payment", R"({"amount":"1e3"})", R"({"amount":"1e3","currency":"other"})"},
        ExtractCase{"NegativeKept", "refund_payment", R"({"amount":"-5"})", R"({"amount":"-5","currency":"other"})"},
        ExtractCase{"DecimalCommaKept", "change_billing", R"({"amount":"\u20ac5.000,00"})",
                    "{\"amount\":\"\u20ac5.000,00\",\"currency\":\"other\"}"},
        ExtractCase{"NumberValues", "authorize_payment", R"({"amount":-2.0,"currency":"JPY"})",
                    R"({"amount":-2,"currency":"JPY"})"},
        ExtractCase{"ObjectKept", "authorize_payment", R"({"sum":{"v":1},"cur":"usdc"})",
                    R"({"amount":{"v":1},"currency":"USDC"})"},
        ExtractCase{"NoMoneyNoCurrency", "authorize_payment", R"({"currency":"USD","payee":"p"})", R"({"payee":"p"})"},
        ExtractCase{"BudgetNeverAmount", "agent_delegation", R"({"budget":50,"amount":"x"})",
                    R"({"budget":"x","currency":"other"})"},
        ExtractCase{"Budget", "agent_delegation", R"({"budget":50})", R"({"budget":50,"currency":"other"})"},
        ExtractCase{"EuroSign", "authorize_payment", R"({"amount":1,"currency":"\u20ac"})",
                    R"({"amount":1,"currency":"EUR"})"},
        ExtractCase{"PoundAndYen", "refund_payment", R"({"amount":1,"currency":"\u00a3","host":"h"})",
                    R"({"amount":1,"currency":"GBP","host":"h"})"},
        ExtractCase{"Yen", "authorize_payment", R"({"amount":1,"currency":"\u00a5"})",
                    R"({"amount":1,"currency":"JPY"})"},
        ExtractCase{"DollarSign", "authorize_payment", R"({"amount":1,"currency":" $ "})",
                    R"({"amount":1,"currency":"USD"})"},
        ExtractCase{"TrimmedLowerUsd", "authorize_payment", R"({"amount":1,"currency":" usd "})",
                    R"({"amount":1,"currency":"USD"})"},
        ExtractCase{"Usdt", "authorize_payment", R"({"amount":1,"currency":"usdt"})",
                    R"({"amount":1,"currency":"USDT"})"},
        ExtractCase{"Btc", "authorize_payment", R"({"amount":1,"currency":"BTC"})",
                    R"({"amount":1,"currency":"other"})"},
        ExtractCase{"NumericCurrency", "authorize_payment", R"({"amount":1,"currency":978})",
                    R"({"amount":1,"currency":"other"})"},
        // Hosts.
        ExtractCase{"UrlWithUserPortPathQuery", "http_read",
                    R"({"url":"https://user:pw@Ledger:8443/v1/x?q=1#f"})", R"({"host":"ledger"})"},
        ExtractCase{"BracketedIpv6", "http_read", R"({"url":"HTTPS://[FE80::1]:443/x"})", R"({"host":"fe80::1"})"},
        ExtractCase{"UnclosedBracket", "http_read", R"({"url":"[fe80::1"})", R"({"host":"[fe80::1"})"},
        ExtractCase{"HostAsGiven", "http_read", R"({"host":" Ledger "})", R"({"host":" Ledger "})"},
        ExtractCase{"NonStringHostFallsThrough", "http_read", R"({"host":5,"endpoint":"ledger/x"})",
                    R"({"host":"ledger"})"},
        ExtractCase{"BlankUrlNoHost", "http_read", R"({"url":" https:// /x"})", "{}"},
        ExtractCase{"NonStringUrlNoHost", "http_read", R"({"url":7})", "{}"},
        ExtractCase{"ProviderWebHost", "llm_completion", R"({"url":"https://OpenAI.com/"})",
                    R"({"host":"api.openai.com","pii_status":"not_scanned"})"},
        ExtractCase{"ProviderHostExactOnly", "llm_completion", R"({"hostname":"Claude.ai"})",
                    R"({"host":"Claude.ai","pii_status":"not_scanned"})"},
        // Row counts.
        ExtractCase{"PlusRows", "datastore_read", R"({"rows":"+42"})",
                    R"({"row_count_estimate":42,"environment":"unknown"})"},
        ExtractCase{"NegativeRowText", "datastore_read", R"({"rows":"-1"})", R"({"environment":"unknown"})"},
        ExtractCase{"OverflowRowText", "datastore_read", R"({"rows":"18446744073709551616"})",
                    R"({"environment":"unknown"})"},
        ExtractCase{"NegativeCount", "datastore_read", R"({"count":-3})",
                    R"({"row_count_estimate":0,"environment":"unknown"})"},
        ExtractCase{"FractionalLimit", "datastore_read", R"({"limit":2.9})",
                    R"({"row_count_estimate":2,"environment":"unknown"})"},
        ExtractCase{"HugeFloatSaturates", "bulk_read", R"({"rows":1e300})",
                    R"({"row_count_estimate":18446744073709551615,"environment":"unknown",)"
                    R"("classification":"unknown","pii_status":"not_scanned"})"},
        // Environment, classification, origin, observed_via.
        ExtractCase{"EnvNoAlias", "shell_exec", R"({"env":"Production"})", R"({"environment":"unknown"})"},
        ExtractCase{"StageProd", "shell_exec", R"({"stage":"PROD"})", R"({"environment":"prod"})"},
        ExtractCase{"NoEnv", "shell_exec", R"({})", R"({"environment":"unknown"})"},
        ExtractCase{"Classification", "read_message", R"({"sensitivity":" Restricted "})",
                    R"({"classification":"restricted","pii_status":"not_scanned"})"},
        ExtractCase{"OriginMatched", "navigate", R"({"origin":"Browser_Driver"})", R"({"origin":"browser_driver"})"},
        ExtractCase{"OriginUnknown", "navigate", R"({"origin":"robot"})", "{}"},
        ExtractCase{"ObservedVia", "delete_file", R"({"observed_via":"FS_HOOK","path":"/a"})",
                    R"({"observed_via":"fs_hook","path":"/a"})"},
        // Copied fields: exact names, raw kinds, catalog order, never over a step's key.
        ExtractCase{"CopyExactName", "llm_completion", R"({"Model":"x","model":"m","provider":"openai"})",
                    R"({"pii_status":"not_scanned","provider":"openai","model":"m"})"},
        ExtractCase{"CopyKeepsKind", "click", R"({"causes_navigation":"yes","selector":"#a"})",
                    R"({"selector":"#a","causes_navigation":"yes"})"},
        ExtractCase{"PiiNotOverwritten", "export", R"({"pii_status":"found","format":"csv"})",
                    R"({"classification":"unknown","pii_status":"not_scanned","format":"csv"})"},
        ExtractCase{"OutputOrder", "db_write",
                    R"({"operation":"drop","resource":"t","observed_via":"sql_proxy","env":"dev","rows":3,"host":"db"})",
                    R"({"host":"db","row_count_estimate":3,"environment":"dev","observed_via":"sql_proxy",)"
                    R"("resource":"t","operation":"drop"})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
