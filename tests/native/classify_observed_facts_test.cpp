// From raw hints to signed observed facts: hint parsing, the normalisation rules and the
// argument tokenizer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classify/observed_facts.hpp"
#include "json/record.hpp"

namespace {

using namespace ozra::classify;
using ozra::records::FactOrigin;
using ozra::records::HttpMethod;
using ozra::records::ObservedVia;

// Checks how raw capture hints become signed observed facts. The hint parsers trim Unicode white
// space and fold ASCII case only, and parse_method_hint trims only when asked. next_alnum_token
// splits argument text into lowercased ASCII alphanumeric tokens. observed_facts_from_hints
// combines all the hints and derives flags; its output is compared as JSON text with defaults left
// out, so a field appears only when it was set or derived.
TEST(ClassifyHints, ParsersTrimUnicodeWhiteSpaceAndFoldAsciiOnly) {
    EXPECT_EQ(parse_origin_hint(" Payment_SDK "), FactOrigin::PaymentSdk);
    EXPECT_EQ(parse_origin_hint("\u3000agent_protocol\u00A0"), FactOrigin::AgentProtocol);
    EXPECT_EQ(parse_origin_hint("payment-sdk"), std::nullopt);
    EXPECT_EQ(parse_origin_hint(""), std::nullopt);
    EXPECT_EQ(parse_observed_via_hint("HTTP_DELETE"), ObservedVia::HttpDelete);
    EXPECT_EQ(parse_observed_via_hint("fs hook"), std::nullopt);
    EXPECT_EQ(parse_effect_hint("Read_Only"), EffectHint::ReadOnly);
    EXPECT_EQ(parse_effect_hint("unknown"), EffectHint::Unknown);
    EXPECT_EQ(parse_effect_hint("delete"), EffectHint::Unknown);
    EXPECT_EQ(parse_capture_surface(" SQL_PROXY"), CaptureSurface::SqlProxy);
    EXPECT_EQ(parse_capture_surface("other"), CaptureSurface::Other);
    EXPECT_EQ(parse_capture_surface("mcp"), CaptureSurface::Other);
    // The Kelvin sign folds to k under Unicode rules, never under ASCII folding.
    EXPECT_EQ(parse_capture_surface("sd\u212A_wrap"), CaptureSurface::Other);
}

// Without trimming, a space on either side makes the method unreadable. Matching ignores case, as
// "Options" shows, and CONNECT is not a known method.
TEST(ClassifyHints, MethodTrimIsTheCallersChoice) {
    EXPECT_EQ(parse_method_hint("delete", false), HttpMethod::Delete);
    EXPECT_EQ(parse_method_hint("delete ", false), std::nullopt);
    EXPECT_EQ(parse_method_hint(" post", false), std::nullopt);
    EXPECT_EQ(parse_method_hint(" post ", true), HttpMethod::Post);
    EXPECT_EQ(parse_method_hint("Options", true), HttpMethod::Options);
    EXPECT_EQ(parse_method_hint("CONNECT", true), std::nullopt);
    EXPECT_EQ(parse_method_hint("", true), std::nullopt);
}

// at is a cursor that next_alnum_token moves past each token it returns, so the loop ends once no
// token is left.
std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (auto t = next_alnum_token(text, at)) out.push_back(*t);
    return out;
}

// Any byte that is not an ASCII letter or digit splits the text, and runs of such bytes collapse.
// Letters are lowered, the two UTF-8 bytes of é end "café" after "caf", and repeated tokens are
// all kept.
TEST(ClassifyHints, Tokenizer) {
    using V = std::vector<std::string>;
    EXPECT_EQ(tokens("rm -rf ./Build_Output"), (V{"rm", "rf", "build", "output"}));
    EXPECT_EQ(tokens("DROP TABLE users;"), (V{"drop", "table", "users"}));
    EXPECT_EQ(tokens("x--y"), (V{"x", "y"}));
    EXPECT_EQ(tokens("caf\u00E9 42"), (V{"caf", "42"}));
    EXPECT_EQ(tokens("a a"), (V{"a", "a"}));
    EXPECT_EQ(tokens(""), V{});
    EXPECT_EQ(tokens(" ;; "), V{});
}

// name doubles as the GoogleTest case name through the lambda at the end of the table.
struct FactsCase {
    const char* name;
    FactInputs in;
    const char* facts;  // the signed facts as written (defaults left out)
};

// Takes a plain function pointer, which the captureless lambdas in the table convert to.
FactInputs make(void (*fill)(FactInputs&)) {
    FactInputs in;
    fill(in);
    return in;
}

class ClassifyFacts : public ::testing::TestWithParam<FactsCase> {};

// The facts are compared as JSON text, so key order matters as well as the values.
TEST_P(ClassifyFacts, Normalises) {
    EXPECT_EQ(ozra::json::to_json(observed_facts_from_hints(GetParam().in)), GetParam().facts);
}

// Hosts lose Unicode spaces and are lowered, a blank host stays as "", and paths are kept as
// given. A PaymentSdk origin sets is_payment over an explicit false, and an ObjectSdk observed_via
// sets effect_destructive over a read-only effect. is_local_compute comes from a realpath, any row
// count with 0 included, a mutating effect, or a process-monitor or SQL-proxy surface; a host, a
// method or a destructive effect drops it. Argument tokens are kept for the process monitor but
// dropped for the HTTP proxy.
INSTANTIATE_TEST_SUITE_P(
    Classify, ClassifyFacts,
    ::testing::Values(
        FactsCase{"Nothing", {}, "{}"},
        FactsCase{"HostTrimmedAndLowered", make([](FactInputs& i) { i.host = "\u2003Api.Example.COM "; }),
                  R"({"host":"api.example.com"})"},
        FactsCase{"BlankHostStaysPresent", make([](FactInputs& i) {
                      i.host = "  ";
                      i.realpath = "/tmp/x";
                  }),
                  R"({"host":"","realpath":"/tmp/x"})"},
        FactsCase{"PathKeptAsGiven", make([](FactInputs& i) { i.path = " /V1/Charges "; }), R"({"path":" /V1/Charges "})"},
        FactsCase{"ExplicitFalseDoesNotStopOrigin", make([](FactInputs& i) {
                      i.is_payment = false;
                      i.origin = FactOrigin::PaymentSdk;
                  }),
                  R"({"is_payment":true,"origin":"payment_sdk"})"},
        FactsCase{"AgentProtocolIsModelCall", make([](FactInputs& i) { i.origin = FactOrigin::AgentProtocol; }),
                  R"({"is_model_call":true,"origin":"agent_protocol"})"},
        FactsCase{"ObservedViaIsDestructive", make([](FactInputs& i) {
                      i.observed_via = ObservedVia::ObjectSdk;
                      i.effect = EffectHint::ReadOnly;
                  }),
                  R"({"effect_destructive":true,"observed_via":"object_sdk"})"},
        FactsCase{"DeleteMethodIsDestructive", make([](FactInputs& i) { i.method = HttpMethod::Delete; }),
                  R"({"method":"DELETE","effect_destructive":true})"},
        FactsCase{"RealpathAloneIsLocalCompute", make([](FactInputs& i) { i.realpath = "/srv/a"; }),
                  R"({"realpath":"/srv/a","is_local_compute":true})"},
        FactsCase{"RowCountAloneIsLocalCompute", make([](FactInputs& i) { i.row_count_estimate = 0; }),
                  R"({"row_count_estimate":0,"is_local_compute":true})"},
        FactsCase{"MutatingAloneIsLocalCompute", make([](FactInputs& i) { i.effect = EffectHint::Mutating; }),
                  R"({"is_local_compute":true})"},
        FactsCase{"HostStopsLocalCompute", make([](FactInputs& i) {
                      i.host = "h";
                      i.realpath = "/srv/a";
                  }),
                  R"({"host":"h","realpath":"/srv/a"})"},
        FactsCase{"MethodStopsLocalCompute", make([](FactInputs& i) {
                      i.method = HttpMethod::Get;
                      i.effect = EffectHint::ReadOnly;
                  }),
                  R"({"method":"GET"})"},
        FactsCase{"DestructiveStopsLocalCompute", make([](FactInputs& i) {
                      i.effect = EffectHint::Destructive;
                      i.realpath = "/srv/a";
                  }),
                  R"({"realpath":"/srv/a","effect_destructive":true})"},
        FactsCase{"ProcessMonitorTokens", make([](FactInputs& i) {
                      i.surface = CaptureSurface::ProcessMonitor;
                      i.argv_text = "rm -rf ./Build_Output";
                  }),
                  R"({"argv_tokens":["rm","rf","build","output"],"is_local_compute":true})"},
        FactsCase{"HttpProxyNoTokens", make([](FactInputs& i) {
                      i.surface = CaptureSurface::HttpProxy;
                      i.argv_text = "DROP TABLE users;";
                  }),
                  "{}"},
        FactsCase{"EmptyArgvSqlProxyStillLocal", make([](FactInputs& i) {
                      i.surface = CaptureSurface::SqlProxy;
                      i.argv_text = "";
                  }),
                  R"({"is_local_compute":true})"},
        FactsCase{"FlagsCarried", make([](FactInputs& i) {
                      i.is_secret = true;
                      i.is_identity_change = true;
                      i.has_file_body = true;
                      i.mcp_server = "files";
                  }),
                  R"({"is_secret":true,"is_identity_change":true,"has_file_body":true,"mcp_server":"files"})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
