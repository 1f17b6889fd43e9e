// The personal-data detector: each content rule with published sample values and the near
// misses that must not fire, the field-name rule, the walk through nested values, and
// hostile texts (bytes that are not UTF-8, megabyte values built to make a backtracking
// matcher explode).
//
// Sample values: test card numbers the card networks publish for integration testing; IBANs
// from the examples of the ISO 13616 registry; the example token of RFC 7519 section 3.1;
// documentation addresses of RFC 5737 (IPv4), RFC 3849 (IPv6) and RFC 7042 (MAC); the
// documentation access-key id of a cloud provider; e-mail domains reserved by RFC 2606.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "policy/pii_detector.hpp"
#include "policy/pii_text_rules.hpp"

namespace {

using namespace ozra::policy;

struct RuleCase {
    const char* rule;
    bool (*test)(std::string_view);
    std::string text;
    bool expected;
};

class PiiRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(PiiRule, Fires) {
    const RuleCase& c = GetParam();
    EXPECT_EQ(c.test(c.text), c.expected) << c.rule << ": \"" << c.text << "\"";
    // Every rule is one of the things that make a text personal.
    if (c.expected) {
        EXPECT_TRUE(text_has_pii(c.text, false)) << c.text;
    }
}

constexpr auto credential = has_credential_token;
constexpr auto email = has_email_address;
constexpr auto ssn = has_social_security_number;
constexpr auto card = has_card_number;
constexpr auto jwt = has_json_web_token;
constexpr auto pem = has_pem_block;
constexpr auto iban = text_has_iban;
constexpr auto address = text_has_ip_address;
constexpr auto phone = text_has_phone_number;

const char* const kRfc7519Token =
    "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9.eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFt"
    "cGxlLmNvbS9pc19yb290Ijp0cnVlfQ.dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";

INSTANTIATE_TEST_SUITE_P(
    Credentials, PiiRule,
    ::testing::Values(RuleCase{"credential", credential, "key AKIAIOSFODNN7EXAMPLE rotated", true},
                      RuleCase{"credential", credential, "SK_LIVE_abcdefgh", true},
                      RuleCase{"credential", credential, "(ghp_0123456789abcdefghij)", true},
                      RuleCase{"credential", credential, "xoxb-1234-5678", true},
                      RuleCase{"credential", credential, "glpat-xxxxxxxxxxxxxxxxxxxx", true},
                      RuleCase{"credential", credential, "ya29.a0AfH6SMBx", true},
                      RuleCase{"credential", credential, "sk_12345", true},
                      RuleCase{"credential", credential, "sk_1234", false},     // 7 bytes
                      RuleCase{"credential", credential, "key=sk_live_abcdefgh", false},  // not at the start
                      RuleCase{"credential", credential, "skip_this_one", false},
                      RuleCase{"email", email, "write to jane.doe@example.com today", true},
                      RuleCase{"email", email, "mailto:jane@example.org", true},
                      RuleCase{"email", email, "<jane@example.org>", true},
                      RuleCase{"email", email, "a@@b.c", true},
                      RuleCase{"email", email, "@example.com", false},
                      RuleCase{"email", email, "jane@example", false},
                      RuleCase{"email", email, "jane@.example.com", false},
                      RuleCase{"email", email, "jane@example.com.", false},
                      RuleCase{"email", email, "jane. @example.com", false}));

INSTANTIATE_TEST_SUITE_P(
    Numbers, PiiRule,
    ::testing::Values(RuleCase{"ssn", ssn, "ssn 123-45-6789 on file", true},
                      RuleCase{"ssn", ssn, "(123-45-6789)", true},
                      RuleCase{"ssn", ssn, "123-456-789", false},
                      RuleCase{"ssn", ssn, "123-45-67890", false},
                      RuleCase{"ssn", ssn, "12a-45-6789", false},
                      RuleCase{"ssn", ssn, "x123-45-6789", false},
                      RuleCase{"card", card, "4111 1111 1111 1111", true},
                      RuleCase{"card", card, "4111-1111-1111-1111", true},
                      RuleCase{"card", card, "paid with 5555555555554444 yesterday", true},
                      RuleCase{"card", card, "amex 378282246310005", true},       // 15 digits
                      RuleCase{"card", card, "diners 30569309025904", true},      // 14 digits
                      RuleCase{"card", card, "4222222222222", true},              // 13 digits
                      RuleCase{"card", card, "x6011111111111117y", true},
                      RuleCase{"card", card, "4111 1111 1111 1112", false},       // one digit changed
                      RuleCase{"card", card, "order 1234567890123456", false},    // fails the checksum
                      RuleCase{"card", card, "411111111117", false},              // 12 digits, Luhn sum fine
                      RuleCase{"card", card, "41111111111111111115", false},      // 20 digits, Luhn sum fine
                      RuleCase{"card", card, "4111  1111 1111 1111", false},      // a double blank cuts
                      RuleCase{"card", card, "4111 -1111-1111-1111", false},
                      RuleCase{"card", card, "-4111111111111111-", true},
                      RuleCase{"iban", iban, "DE89370400440532013000", true},
                      RuleCase{"iban", iban, "pay to GB29NWBK60161331926819, thanks", true},
                      RuleCase{"iban", iban, "FR1420041010050500013M02606", true},
                      RuleCase{"iban", iban, "NO9386011117947", true},            // 15, the shortest
                      RuleCase{"iban", iban, "LC55HEMM000100010012001200023015", true},
                      RuleCase{"iban", iban, "gb29nwbk60161331926819", true},     // either case
                      RuleCase{"iban", iban, "MT84 MALT 0110 0001 2345 MTLC AST0 01S", true},  // the whole text
                      RuleCase{"iban", iban, "\xC2\xA0" "DE89 3704\xE3\x80\x80" "0044 0532 0130 00\n", true},
                      RuleCase{"iban", iban, "pay to DE89 3704 0044 0532 0130 00 today", false},
                      RuleCase{"iban", iban, "DE88370400440532013000", false},    // wrong check digits
                      RuleCase{"iban", iban, "DE8937040044053201300", false},     // a digit missing
                      RuleCase{"iban", iban, "D189370400440532013000", false},
                      RuleCase{"iban", iban, "DE89-3704-0044-0532-0130-00", false}));

INSTANTIATE_TEST_SUITE_P(
    Tokens, PiiRule,
    ::testing::Values(RuleCase{"jwt", jwt, kRfc7519Token, true},
                      RuleCase{"jwt", jwt, std::string("Authorization: Bearer ") + kRfc7519Token, true},
                      RuleCase{"jwt", jwt, std::string("[\"") + kRfc7519Token + "\"]", true},
                      RuleCase{"jwt", jwt, "eyJhbGciOi.ab.cd", true},
                      RuleCase{"jwt", jwt, "eyJhbGc.ab.cd", false},             // first piece of 7
                      RuleCase{"jwt", jwt, "eyJhbGciOi.a.cd", false},
                      RuleCase{"jwt", jwt, "eyJhbGciOi.ab.cd.ef", false},
                      RuleCase{"jwt", jwt, "eyJhbGci+i.ab.cd", false},
                      RuleCase{"jwt", jwt, "abcdefghij.ab.cd", false},          // not a JSON object
                      RuleCase{"jwt", jwt, "eyAhbGciOi.ab.cd", false},          // decodes to {" no more
                      RuleCase{"pem", pem, "-----BEGIN RSA PRIVATE KEY-----\nMIIB", true},
                      RuleCase{"pem", pem, "x-----BEGIN CERTIFICATE-----", true},
                      RuleCase{"pem", pem, "----BEGIN CERTIFICATE", false},
                      RuleCase{"pem", pem, "-----BEGIN-----", false},
                      RuleCase{"pem", pem, "-----begin key", false}));

INSTANTIATE_TEST_SUITE_P(
    Addresses, PiiRule,
    ::testing::Values(RuleCase{"address", address, "from 192.0.2.1 and 198.51.100.7", true},
                      RuleCase{"address", address, "203.0.113.255", true},
                      RuleCase{"address", address, "+1.02.003.4", true},
                      RuleCase{"address", address, "1.2.3.256", false},
                      RuleCase{"address", address, "1.2.3", false},
                      RuleCase{"address", address, "1.2.3.4.5", false},
                      RuleCase{"address", address, "-1.2.3.4", false},
                      RuleCase{"address", address, "+.2.3.4", false},
                      RuleCase{"address", address, "1.2.3.0004", false},
                      RuleCase{"address", address, "[2001:db8::1]", true},
                      RuleCase{"address", address, "2001:DB8:0:0:8:800:200C:417A", true},
                      RuleCase{"address", address, "at 10:30:00", true},
                      RuleCase{"address", address, "::1:2", true},
                      RuleCase{"address", address, "12:34", false},
                      RuleCase{"address", address, "1::2::3", false},
                      RuleCase{"address", address, ":::", false},
                      RuleCase{"address", address, "12345:1:2", false},
                      RuleCase{"address", address, "ab:cd:eg", false},
                      RuleCase{"address", address, "::1", false},               // one group only
                      RuleCase{"address", address, "00-00-5E-00-53-01", true},
                      RuleCase{"address", address, "0a-1b-2c-3d-4e-5f", true},
                      RuleCase{"address", address, "0a-1b-2c-3d-4e", false},
                      RuleCase{"address", address, "0a-1b-2c-3d-4e-5g", false},
                      RuleCase{"address", address, "0a:1b-2c-3d-4e-5f", false},
                      RuleCase{"address", address, "198.51.100.7:443", false},
                      RuleCase{"phone", phone, "+1 (202) 555-0143", true},        // the whole text
                      RuleCase{"phone", phone, "call 202-555-0143 now", true},     // a value token
                      RuleCase{"phone", phone, "phone:(202)555-0143", true},
                      RuleCase{"phone", phone, "+442071838750", true},
                      RuleCase{"phone", phone, "192.168.0.300", true},             // no address, 10 digits
                      RuleCase{"phone", phone, "call +1 (202) 555-0143 now", false},
                      RuleCase{"phone", phone, "555 0143", false},
                      RuleCase{"phone", phone, "2025550143", false},
                      RuleCase{"phone", phone, "+1234567", false},
                      RuleCase{"phone", phone, "202-555-0143-1234", false},        // 14 digits
                      RuleCase{"phone", phone, "202-555-0143x", false}));

TEST(PiiRules, LuhnIbanPhoneChecks) {
    EXPECT_TRUE(luhn_valid("4111111111111111"));
    EXPECT_FALSE(luhn_valid("79927398713"));  // valid sum, 11 digits
    EXPECT_FALSE(luhn_valid("411111111111111a"));
    EXPECT_TRUE(is_iban("BE68 5390 0754 7034"));
    EXPECT_FALSE(is_iban(""));
    EXPECT_FALSE(is_iban("BE68539007547034\xC3\xA9"));
    EXPECT_FALSE(is_phone_number(""));
    EXPECT_TRUE(is_phone_number("+49 30 901820"));
    EXPECT_EQ(credential_prefixes.size(), 18u);
}

// ---- whole field maps

std::vector<std::string> names(const char* json) {
    return pii_field_names(ozra::json::parse_text(json).value().as_object());
}
using Names = std::vector<std::string>;

TEST(PiiFieldNames, NothingToReport) {
    EXPECT_EQ(names("{}"), Names{});
    EXPECT_EQ(names(R"({"a":null,"b":null})"), Names{});
    EXPECT_EQ(names(R"({"count":42,"ok":true,"note":"nothing here","list":[1,2,null]})"), Names{});
    EXPECT_EQ(names(R"({"contact":{"note":"x","n":[1]}})"), Names{});
}

TEST(PiiFieldNames, NamedFields) {
    EXPECT_EQ(names(R"({"Patient_Name":42})"), Names{"Patient_Name"});
    EXPECT_EQ(names(R"({"username":"x","account_id":1,"conditions":[true],"Zip_Code":"1","ssn":null})"),
              (Names{"Zip_Code", "account_id", "conditions", "username"}));
    // Blank under a personal name is not personal; false is.
    EXPECT_EQ(names(R"({"patient":" \t\u00a0\u3000","diagnosis":"","patient_id":false})"), Names{"patient_id"});
    // Only ASCII letters are lower-cased in names: full-width letters spell no fragment.
    EXPECT_EQ(names("{\"\xEF\xBC\xAE\xEF\xBC\xA1\xEF\xBC\xAD\xEF\xBC\xA5\":42,\"FULL\xC2\xA0NAME\":1}"),
              Names{"FULL\xC2\xA0NAME"});
}

TEST(PiiFieldNames, NestedValuesReportTheirTopLevelKey) {
    EXPECT_EQ(names(R"({"contact":{"patient":"x"}})"), Names{"contact"});
    EXPECT_EQ(names(R"({"patient":{"note":"x"}})"), Names{"patient"});
    EXPECT_EQ(names(R"({"tags":["vip","eu","mail jane@example.com"]})"), Names{"tags"});
    EXPECT_EQ(names(R"({"items":[{"id":"a"},{"meta":{"birth":{"y":1990}}}]})"), Names{"items"});
    EXPECT_EQ(names(R"({"memo":"123-45-6789","memo2":"123-456-789"})"), Names{"memo"});
}

TEST(PiiFieldNames, ByteOrderWhateverTheMapOrder) {
    EXPECT_EQ(names(R"({"b":"123-45-6789","a":"4111 1111 1111 1111","B":"192.0.2.1","ab":"x","":"+442071838750"})"),
              (Names{"", "B", "a", "b"}));
    // A key repeated in a map that keeps repeats is reported once.
    ozra::json::Object repeated;
    repeated.push_back("memo", "123-45-6789");
    repeated.push_back("memo", "192.0.2.1");
    EXPECT_EQ(pii_field_names(repeated), Names{"memo"});
}

// ---- hostile texts: each must give an answer (a quadratic scan would not finish here)

TEST(PiiHostileInput, BrokenUtf8GivesAnAnswer) {
    EXPECT_FALSE(text_has_pii("\xFF\xFE\xC2\xED\xA0\x80\xF4\x90\x80\x80 \xC3", false));
    EXPECT_TRUE(text_has_pii("\xFF jane@example.com\xC2", false));
    EXPECT_TRUE(text_has_pii("\xFF", true));  // not blank
    // A cut White_Space character is no blank: the token goes on through it.
    EXPECT_FALSE(text_has_pii("123-45-6789\xE2\x80", false));
    EXPECT_TRUE(text_has_pii("123-45-6789\xE2\x80\x83", false));
}

TEST(PiiHostileInput, MegabyteValuesOfRepeatedFragments) {
    const std::size_t megabyte = 1 << 20;
    for (std::string_view unit : {"@", "@.", "1-", "1 ", "1-2 ", ":", "::", "a:", "1.", "1.1.1.", "eyJ.", "eyJhbGciOi.",
                                  "+", "(1)", "A", "DE89", "ab:cd:", "0a-", "\xE2\x80", "\xC2", "-----BEGIN"}) {
        std::string text;
        while (text.size() < megabyte) text += unit;
        (void)text_has_pii(text, false);
        (void)text_has_pii(text, true);
    }
    std::string digits(megabyte, '7');
    EXPECT_FALSE(text_has_pii(digits, false));
    digits += " 4111111111111111";  // a single blank between digits joins the runs
    EXPECT_FALSE(text_has_pii(digits, false));
    digits += "\n4111111111111111";
    EXPECT_TRUE(text_has_pii(digits, false));
}

TEST(PiiHostileInput, DeeplyNestedValueIsWalkedWithoutRecursion) {
    ozra::json::Value value = "jane@example.com";
    for (int i = 0; i < 100000; ++i) {
        ozra::json::Value::Array wrapper;
        wrapper.push_back(std::move(value));
        value = ozra::json::Value(std::move(wrapper));
    }
    EXPECT_TRUE(value_has_pii(value, false));
    // Releasing so deep a value is the value type's business, not the detector's: take it
    // apart level by level.
    while (value.is_array() && !value.as_array().empty()) {
        ozra::json::Value inner = std::move(value.as_array().front());
        value = std::move(inner);
    }
}

}  // namespace
