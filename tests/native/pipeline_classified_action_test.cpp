// The classification step of the process family: facts from the input and its declared
// verb, the built-in taxonomy, the fine catalog action, typed fields, the verb to sign,
// the declared domain and action, and the signed metrics.
#include <gtest/gtest.h>

#include <string>

#include "classify/fine_action.hpp"
#include "classify/hint_classification.hpp"
#include "classify/taxonomy_hash.hpp"
#include "json/record.hpp"
#include "pipeline/classified_action.hpp"

namespace {

using namespace ozra::pipeline;
using ozra::records::Verb;

// The action described by `members` plus a workflow, an account and, unless given, the
// tool name "tool".
ClassifiedAction classified(const std::string& members) {
    // The members are spliced into one JSON object after a fixed workflow and account:
    // `"verb":"payment"` becomes
    // `{"workflow":"w","account":"a","tool_name":"tool","verb":"payment"}`, so each table input
    // must be a comma-separated run of members with no braces of its own.
    std::string text = R"({"workflow":"w","account":"a",)";
    // The plain text search keeps a case that names its own tool, such as RmTokens with "rm -rf
    // build", from getting a second tool_name key.
    if (members.find(R"("tool_name")") == std::string::npos) text += R"("tool_name":"tool",)";
    text += members + "}";
    // The parser takes raw bytes, so the characters of `text` are viewed as unsigned bytes in
    // place; the span points into `text`, which outlives the call.
    auto in = read_process_input_json(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // A fatal assertion cannot return a value from this helper, so a parse failure is recorded
    // without stopping and a default-constructed result lets the caller go on.
    if (!in) {
        ADD_FAILURE() << in.error().text();
        return {};
    }
    // The parsed input is moved into the classifier, which builds the whole ClassifiedAction from
    // it.
    return classify_action(std::move(*in));
}

// One row of the Resolves table: the input members and the resource class, domain, action and verb
// the classification must give. The name also becomes the test's name, so it must be a valid test
// name.
struct ResolveCase {
    const char* name;
    std::string input;  // members besides tool_name, workflow and account
    // Compared with the resource class of the classification record, not with the domain.
    const char* resource_class;
    const char* domain;  // "" for none
    // As with the domain, "" stands for no action, since both are compared through value_or("").
    const char* action;
    // The verb to sign, which may differ from the declared one: DeclaredDeleteDerivedPayment
    // declares delete and expects Payment, and RmTokens declares tool_call and expects Delete.
    Verb verb;
};

// Supplies only the parameter type; no state is shared between cases.
class PipelineClassify : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(PipelineClassify, Resolves) {
    const ResolveCase& c = GetParam();
    const ClassifiedAction out = classified(c.input);
    // Stops the case before `ert` is dereferenced below.
    ASSERT_TRUE(out.ert.has_value());
    EXPECT_EQ(out.ert->resource_class, c.resource_class);
    // value_or("") folds an absent domain into "", so a row's "" means none; a present but empty
    // domain would pass as well.
    EXPECT_EQ(out.domain.value_or(""), c.domain);
    EXPECT_EQ(out.action.value_or(""), c.action);
    EXPECT_EQ(out.verb, c.verb);
    // Every case, resolved or not, must carry the hash of the built-in taxonomy.
    EXPECT_EQ(out.ert->taxonomy_hash, ozra::classify::builtin_taxonomy().hash());
}

// The rows pin down the precedence rules: a declared domain and action survive only with
// "reclassify":false and a domain, a derived payment outranks a declared domain, an id after
// /v1/refunds turns a refund back into an authorisation, and an explicit false flag stops a verb
// from setting it.
INSTANTIATE_TEST_SUITE_P(
    Pipeline, PipelineClassify,
    ::testing::Values(
        ResolveCase{"PaymentDefaultsFlag", R"("verb":"payment")", "payment_endpoint", "payment", "authorize_payment",
                    Verb::Payment},
        ResolveCase{"DeleteRealpathNoHost", R"("verb":"delete","signal":{"fs_path":"/srv/a"})", "destructive_op",
                    "destroy", "delete_file", Verb::Delete},
        ResolveCase{"DeleteWithHost", R"("verb":"delete","target_host":"files.example","signal":{"fs_path":"/srv/a"})",
                    "destructive_op", "destroy", "delete_remote", Verb::Delete},
        ResolveCase{"DeleteSqlProxy", R"("verb":"delete","signal":{"observed_via":"sql_proxy"})", "destructive_op",
                    "destroy", "db_write", Verb::Delete},
        ResolveCase{"DeleteIac", R"("verb":"tool_call","signal":{"observed_via":"iac_tool"})", "destructive_op",
                    "destroy", "infra_destroy", Verb::Delete},
        ResolveCase{"RmTokens", R"("verb":"tool_call","tool_name":"rm -rf build","signal":{"surface":"process_monitor","body":"ignored"})",
                    "destructive_op", "destroy", "delete_remote", Verb::Delete},
        ResolveCase{"RmTokensWithPath",
                    R"("verb":"tool_call","tool_name":"rm -rf build","signal":{"surface":"process_monitor","fs_path":"/b"})",
                    "destructive_op", "destroy", "delete_file", Verb::Delete},
        ResolveCase{"PostWithBlanks", R"("verb":"http_request","target_host":"api.unlisted.example","signal":{"method":" post "})",
                    "generic_network", "network", "http_write", Verb::HttpRequest},
        ResolveCase{"Get", R"("verb":"http_request","target_host":"api.unlisted.example","signal":{"method":"GET"})",
                    "generic_network", "network", "http_read", Verb::HttpRequest},
        ResolveCase{"Refund", R"("verb":"http_request","signal":{"is_payment":true,"path":"/v1/refunds"})",
                    "payment_endpoint", "payment", "refund_payment", Verb::Payment},
        ResolveCase{"Invoice", R"("verb":"http_request","signal":{"is_payment":true,"path":"/v2/invoices"})",
                    "payment_endpoint", "payment", "change_billing", Verb::Payment},
        // A single star stays within one path segment, so an id after the collection
        // leaves the path unmatched and the payment an authorisation.
        ResolveCase{"RefundWithId", R"("verb":"http_request","signal":{"is_payment":true,"path":"/v1/refunds/abc"})",
                    "payment_endpoint", "payment", "authorize_payment", Verb::Payment},
        ResolveCase{"RefundsTree", R"("verb":"http_request","signal":{"is_payment":true,"path":"/refunds/abc"})",
                    "payment_endpoint", "payment", "refund_payment", Verb::Payment},
        ResolveCase{"BillingRealpath", R"("verb":"payment","signal":{"fs_path":"/billing/plan"})",
                    "payment_endpoint", "payment", "change_billing", Verb::Payment},
        ResolveCase{"DeclaredDeleteDerivedPayment", R"("verb":"delete","signal":{"is_payment":true})",
                    "payment_endpoint", "payment", "authorize_payment", Verb::Payment},
        ResolveCase{"DeclaredDeleteDerivedToolCall", R"("verb":"delete","signal":{"effect":"read_only"})",
                    "local_compute", "compute", "shell_exec", Verb::Delete},
        ResolveCase{"DeclaredKeptWithoutReclassify",
                    R"("verb":"tool_call","domain":"browser","action":"click","reclassify":false)", "unresolved",
                    "browser", "click", Verb::ToolCall},
        ResolveCase{"DeclaredDroppedByReclassify", R"("verb":"tool_call","domain":"browser","action":"click")",
                    "unresolved", "", "", Verb::ToolCall},
        ResolveCase{"DeclaredDomainOutranked",
                    R"("verb":"tool_call","domain":"payment","action":"x","reclassify":false,"signal":{"is_payment":true})",
                    "payment_endpoint", "payment", "authorize_payment", Verb::Payment},
        ResolveCase{"DeclaredActionWithoutDomain", R"("verb":"tool_call","action":"click","reclassify":false)",
                    "unresolved", "", "", Verb::ToolCall},
        ResolveCase{"DeclaredDomainWithoutAction", R"("verb":"tool_call","domain":"browser","reclassify":false)",
                    "unresolved", "browser", "", Verb::ToolCall},
        ResolveCase{"SecretFlagFromDataExport", R"("verb":"data_export")", "secret_store", "data", "read_secret",
                    Verb::DataExport},
        ResolveCase{"ExplicitFalseStays", R"("verb":"data_export","signal":{"is_secret":false})", "unresolved", "", "",
                    Verb::DataExport},
        ResolveCase{"ModelCallFromVerb", R"("verb":"llm_call")", "model_endpoint", "model", "llm_completion",
                    Verb::LlmCall},
        ResolveCase{"Embeddings", R"("verb":"llm_call","signal":{"path":"/v1/embeddings"})", "model_endpoint", "model",
                    "embedding_request", Verb::LlmCall},
        ResolveCase{"Delegation", R"("verb":"tool_call","signal":{"origin":"agent_protocol"})", "model_endpoint", "model",
                    "agent_delegation", Verb::LlmCall},
        ResolveCase{"IdentityFromVerb", R"("verb":"account_change")", "identity_endpoint", "identity", "change_access",
                    Verb::AccountChange},
        ResolveCase{"ServiceAccounts", R"("verb":"account_change","signal":{"path":"/oauth/token"})",
                    "identity_endpoint", "identity", "change_credential", Verb::AccountChange},
        ResolveCase{"Scim", R"("verb":"account_change","signal":{"path":"/scim/v2/Users"})", "identity_endpoint",
                    "identity", "manage_principal", Verb::AccountChange},
        ResolveCase{"BulkRead", R"("verb":"tool_call","signal":{"row_count_estimate":1000})", "bulk_data", "data",
                    "bulk_read", Verb::DataExport},
        ResolveCase{"BulkExport", R"("verb":"tool_call","target_host":"h.example","signal":{"row_count_estimate":5000})",
                    "bulk_data", "data", "export", Verb::DataExport},
        ResolveCase{"DatastoreRead", R"("verb":"tool_call","signal":{"row_count_estimate":10})", "local_compute",
                    "compute", "datastore_read", Verb::ToolCall},
        ResolveCase{"ReadFile", R"("verb":"tool_call","signal":{"fs_path":"/srv/data.txt"})", "local_compute",
                    "storage", "read_file", Verb::ToolCall},
        ResolveCase{"Upload", R"("verb":"tool_call","target_host":"h.example","signal":{"has_file_body":true})",
                    "generic_network", "storage", "transfer_object", Verb::HttpRequest},
        ResolveCase{"Navigate", R"("verb":"tool_call","target_host":"h.example","signal":{"origin":"browser_driver"})",
                    "generic_network", "browser", "navigate", Verb::HttpRequest},
        ResolveCase{"SubmitForm", R"("verb":"tool_call","target_host":"h.example","signal":{"origin":"browser_form"})",
                    "generic_network", "browser", "submit_form", Verb::HttpRequest},
        ResolveCase{"MessagingWrite",
                    R"("verb":"tool_call","target_host":"h.example","signal":{"origin":"messaging_sdk","method":"PUT"})",
                    "generic_network", "network", "send_message", Verb::HttpRequest},
        ResolveCase{"MessagingRead", R"("verb":"tool_call","target_host":"h.example","signal":{"origin":"messaging_sdk"})",
                    "generic_network", "network", "read_message", Verb::HttpRequest},
        ResolveCase{"StorageSdk", R"("verb":"tool_call","target_host":"h.example","signal":{"origin":"storage_sdk"})",
                    "generic_network", "storage", "transfer_object", Verb::HttpRequest}),
    [](const auto& info) { return std::string(info.param.name); });

// One input carrying every optional member, checked member by member against what the step keeps,
// normalises or derives.
TEST(PipelineClassifyAction, CarriesTheRestAndDerivesFieldsAndMetrics) {
    const ClassifiedAction out = classified(
        R"("verb":"payment","target_host":" Pay.Example ","session_id":"s","standalone":true,)"
        R"("fields":{"price":"$1,234.50","ccy":"eur","payee":"acme","note":"x"},"result_hash":"r","error":"e",)"
        R"("redact_fields":["payee"],"redact_strategy":"commit_and_reveal","metrics":{"status_code":404,"duration_ms":5})");
    EXPECT_EQ(out.tool_name, "tool");
    EXPECT_EQ(out.workflow, "w");
    EXPECT_EQ(out.account, "a");
    // The target host is kept as given, while the observed facts hold it trimmed and lower-cased:
    // " Pay.Example " becomes "pay.example".
    EXPECT_EQ(out.target_host, " Pay.Example ");
    EXPECT_EQ(out.ert->observed_facts.host, "pay.example");
    EXPECT_EQ(out.session_id, "s");
    EXPECT_TRUE(out.standalone);
    EXPECT_EQ(out.result_hash, "r");
    EXPECT_EQ(out.error, "e");
    EXPECT_EQ(out.redact_fields, std::vector<std::string>{"payee"});
    EXPECT_EQ(out.redact_strategy, ozra::records::RedactionMode::CommitAndReveal);
    // Neither a tool description nor a tool result is in the input, so both stay empty.
    EXPECT_FALSE(out.tool_description || out.tool_result);
    // The typed fields replace the raw ones: "$1,234.50" becomes the number 1234.5 under amount,
    // "eur" becomes "EUR" under currency, payee stays although it is listed for redaction, and
    // note, which no typed field takes, is gone.
    EXPECT_EQ(ozra::json::to_json(out.fields), R"({"amount":1234.5,"currency":"EUR","payee":"acme"})");
    ASSERT_TRUE(out.metrics.has_value());
    // A status code of 404 is mapped to the client error class.
    EXPECT_EQ(out.metrics->status, ozra::records::MetricsStatus::ClientError);
    EXPECT_EQ(out.metrics->duration_ms, 5u);
}

// With nothing resolved, no typed extraction runs, so the fields come out as given: the
// capitalised key "Amount", the string "1e3" and the array all stay.
TEST(PipelineClassifyAction, UnresolvedKeepsTheInputFields) {
    const ClassifiedAction out = classified(R"("verb":"http_request","fields":{"Amount":"1e3","z":[1]})");
    EXPECT_EQ(out.ert->resource_class, "unresolved");
    EXPECT_EQ(ozra::json::to_json(out.fields), R"({"Amount":"1e3","z":[1]})");
    // No metrics were given, so none are derived.
    EXPECT_FALSE(out.metrics.has_value());
}

TEST(PipelineClassifyAction, DeclaredActionKeepsDerivedFields) {
    // The derived action extracts the fields even when the declared one is kept.
    const ClassifiedAction out =
        classified(R"("verb":"payment","domain":"payment","action":"refund_payment","reclassify":false,)"
                   R"("fields":{"amount":5,"rail":"ach"})");
    // The declared action stands because reclassify is false.
    EXPECT_EQ(out.action, "refund_payment");
    // The amount 5 is kept, a currency is filled in as "other" when none was given, and the
    // unknown rail member passes through.
    EXPECT_EQ(ozra::json::to_json(out.fields), R"({"amount":5,"currency":"other","rail":"ach"})");
}

// classify and the pipeline agree wherever their inputs agree: no verb-implied flag, a
// method without blanks, no argument tokens.
TEST(PipelineClassifyAction, AgreesWithTheHintClassification) {
    // Hints chosen so that the pipeline's extra inputs cannot differ: no verb-implied flag, an
    // upper-case method with no blanks, and no tool name with argument tokens.
    const char* hints[] = {
        R"({})",
        R"({"method":"DELETE"})",
        R"({"fs_path":"/home/u/.ssh/id_rsa"})",
        R"({"path":"/v1/chat/completions","method":"POST"})",
        R"({"row_count_estimate":1000})",
        R"({"is_payment":true,"method":"DELETE"})",
        R"({"mcp_server":"files","effect":"mutating"})",
        R"({"origin":"payment_sdk","observed_via":"http_delete"})",
    };
    // nullptr leaves target_host out, and " " tests a blank host on both sides.
    const char* hosts[] = {nullptr, "api.unlisted.example", " "};
    for (const char* h : hints) {
        for (const char* host : hosts) {
            // The hint object becomes the signal member, and the host, when there is one, is
            // appended after it.
            const std::string members = std::string(R"("verb":"tool_call","signal":)") + h +
                                        (host ? std::string(R"(,"target_host":")") + host + "\"" : "");
            const ClassifiedAction out = classified(members);
            // The same hint text is parsed on its own for the hint classification, so both sides
            // start from identical bytes.
            auto parsed = ozra::json::read_text<ozra::records::SignalHints>(h);
            ASSERT_TRUE(parsed.has_value());
            // The host goes over exactly as written, " " included, and none becomes nullopt,
            // matching what the pipeline got.
            const auto c = ozra::classify::classify_signal_hints(
                *parsed, host ? std::optional<std::string>(host) : std::nullopt,
                ozra::classify::builtin_taxonomy().classes());
            // Only these four attributes are compared; the domain and action have no counterpart
            // in the hint classification.
            EXPECT_EQ(out.ert->resource_class, c.resource_class) << members;
            EXPECT_EQ(out.ert->effect, c.effect) << members;
            EXPECT_EQ(out.ert->egress, c.egress) << members;
            EXPECT_EQ(out.ert->observability, c.observability) << members;
        }
    }
}

TEST(ClassifyFineAction, VerbRanks) {
    using ozra::classify::verb_priority_rank;
    // Highest priority first, so a verb's rank is its index: Payment ranks 0 and ToolCall 6.
    const Verb ladder[] = {Verb::Payment, Verb::Delete, Verb::AccountChange, Verb::DataExport,
                           Verb::LlmCall, Verb::HttpRequest, Verb::ToolCall};
    // The bound of 7 matches the seven verbs of the ladder.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(verb_priority_rank(ladder[i]), i);
}

}  // namespace
