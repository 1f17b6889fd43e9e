/*
 * Picks the fine catalog action (domain, action id and coarse verb) for a taxonomy class id and
 * its observed facts. resolve_fine_action dispatches on the class id to per-class helpers. Each
 * helper tests path globs, HTTP method, origin, observed_via or the presence of host, realpath,
 * file body or row count in a fixed order, and the first test that holds wins. Class ids it does
 * not list give no action. verb_priority_rank gives the order in which competing coarse verbs win.
 */
#include "classify/fine_action.hpp"

#include <initializer_list>

#include "classify/glob.hpp"

namespace ozra::classify {

namespace {

using records::FactOrigin;
using records::HttpMethod;
using records::ObservedVia;
using records::SignedObservedFacts;
using records::Verb;

// The facts' path, or else their real path, matches one of the globs.
bool path_matches(const SignedObservedFacts& facts, std::initializer_list<std::string_view> globs) {
    // The path is tried before the real path and absent ones are skipped; any glob matching either
    // gives true.
    for (const auto* text : {&facts.path, &facts.realpath}) {
        if (!*text) continue;
        for (std::string_view glob : globs)
            if (glob_match(glob, **text)) return true;
    }
    return false;
}

// Only POST, PUT and PATCH count as writes; DELETE, GET and any other method take the read
// branches.
bool is_write(const SignedObservedFacts& facts) {
    return facts.method == HttpMethod::Post || facts.method == HttpMethod::Put || facts.method == HttpMethod::Patch;
}

constexpr FineAction action(std::string_view domain, std::string_view id, Verb verb) { return {domain, id, verb}; }

FineAction payment_action(const SignedObservedFacts& f) {
    // Refunds are tested before billing, and anything else is an authorization; "/v1/refunds"
    // matches the first glob, "/v1/charges" none.
    if (path_matches(f, {"/v*/refunds*", "/refunds/**"})) return action("payment", "refund_payment", Verb::Payment);
    if (path_matches(f, {"/v*/subscriptions*", "/v*/invoices*", "/billing/**"}))
        return action("payment", "change_billing", Verb::Payment);
    return action("payment", "authorize_payment", Verb::Payment);
}

FineAction destructive_action(const SignedObservedFacts& f) {
    // When observed_via is present it decides, ObjectSdk and HttpDelete both giving delete_remote.
    if (f.observed_via) {
        switch (*f.observed_via) {
            case ObservedVia::FsHook: return action("destroy", "delete_file", Verb::Delete);
            case ObservedVia::SqlProxy: return action("destroy", "db_write", Verb::Delete);
            case ObservedVia::IacTool: return action("destroy", "infra_destroy", Verb::Delete);
            case ObservedVia::ObjectSdk:
            case ObservedVia::HttpDelete: return action("destroy", "delete_remote", Verb::Delete);
        }
    }
    // Without it, a non-DELETE with no host but a real path counts as a local file; every other
    // case is remote.
    if (f.method != HttpMethod::Delete && !f.host && f.realpath) return action("destroy", "delete_file", Verb::Delete);
    return action("destroy", "delete_remote", Verb::Delete);
}

FineAction identity_action(const SignedObservedFacts& f) {
    // Service-account and OAuth paths are tested before user and SCIM paths; the rest is an access
    // change.
    if (path_matches(f, {"/v*/service_accounts*", "/oauth/**"}))
        return action("identity", "change_credential", Verb::AccountChange);
    if (path_matches(f, {"/v*/users*", "/scim/v*/**"}))
        return action("identity", "manage_principal", Verb::AccountChange);
    return action("identity", "change_access", Verb::AccountChange);
}

FineAction messaging_action(const SignedObservedFacts& f) {
    if (is_write(f)) return action("network", "send_message", Verb::HttpRequest);
    return action("network", "read_message", Verb::HttpRequest);
}

FineAction network_action(const SignedObservedFacts& f) {
    // A file body is tested before the origin, so a browser-driver request with a file body
    // becomes transfer_object.
    if (f.has_file_body) return action("storage", "transfer_object", Verb::HttpRequest);
    if (f.origin == FactOrigin::BrowserDriver) return action("browser", "navigate", Verb::HttpRequest);
    if (f.origin == FactOrigin::BrowserForm) return action("browser", "submit_form", Verb::HttpRequest);
    if (f.origin == FactOrigin::MessagingSdk) return messaging_action(f);
    if (f.origin == FactOrigin::StorageSdk) return action("storage", "transfer_object", Verb::HttpRequest);
    if (is_write(f)) return action("network", "http_write", Verb::HttpRequest);
    return action("network", "http_read", Verb::HttpRequest);
}

FineAction local_action(const SignedObservedFacts& f) {
    // A row-count estimate wins even when a real path is present; without either the action is
    // shell_exec.
    if (f.row_count_estimate) return action("compute", "datastore_read", Verb::ToolCall);
    if (!f.realpath) return action("compute", "shell_exec", Verb::ToolCall);
    return action("storage", "read_file", Verb::ToolCall);
}

}  // namespace

FineAction model_lane_action(const SignedObservedFacts& f) {
    // An agent-protocol origin is tested before the embeddings path glob.
    if (f.origin == FactOrigin::AgentProtocol) return action("model", "agent_delegation", Verb::LlmCall);
    if (path_matches(f, {"/v*/embeddings*"})) return action("model", "embedding_request", Verb::LlmCall);
    return action("model", "llm_completion", Verb::LlmCall);
}

std::optional<FineAction> resolve_fine_action(std::string_view class_id, const SignedObservedFacts& facts) {
    if (class_id == "payment_endpoint") return payment_action(facts);
    if (class_id == "destructive_op") return destructive_action(facts);
    if (class_id == "identity_endpoint") return identity_action(facts);
    if (class_id == "secret_store") return action("data", "read_secret", Verb::DataExport);
    if (class_id == "bulk_data") {
        // A file body or a host makes bulk data an export; otherwise it is a bulk read.
        if (facts.has_file_body || facts.host) return action("data", "export", Verb::DataExport);
        return action("data", "bulk_read", Verb::DataExport);
    }
    if (class_id == "model_endpoint") return model_lane_action(facts);
    if (class_id == "messaging_endpoint") return messaging_action(facts);
    if (class_id == "generic_network") return network_action(facts);
    if (class_id == "local_compute") return local_action(facts);
    return std::nullopt;
}

int verb_priority_rank(Verb verb) {
    switch (verb) {
        case Verb::Payment: return 0;
        case Verb::Delete: return 1;
        case Verb::AccountChange: return 2;
        case Verb::DataExport: return 3;
        case Verb::LlmCall: return 4;
        case Verb::HttpRequest: return 5;
        case Verb::ToolCall: return 6;
    }
    // Reached only for a value outside the listed enumerators, which ranks with tool_call.
    return 6;
}

}  // namespace ozra::classify
