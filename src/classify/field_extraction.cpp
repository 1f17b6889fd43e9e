/*
 * Builds the typed field map of a catalog action from the raw JSON argument object a caller
 * reported. find_action picks the action's row in kActions, and its step bits choose which
 * normalising blocks of extract_action_fields run: money with currency, host, row count,
 * environment, classification, origin, observed_via and a fixed pii_status. Each block finds its
 * value under several alias keys, and the first key present in array order wins. After the blocks,
 * the row's copied names are taken from the raw map as they are, unless a block already wrote that
 * name.
 */
#include "classify/field_extraction.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>

#include "classify/text_number.hpp"
#include "platform/ascii_case.hpp"
#include "platform/white_space.hpp"

namespace ozra::classify {

namespace {

using json::Object;
using json::Value;
using std::string_view;

// ---- The names callers use for the common fields, searched in this order ----

constexpr std::array<string_view, 9> kMoneyKeys{"amount", "budget",      "amt",   "total", "billed_amount",
                                                "wire_amount", "value", "price", "sum"};
// Currency is looked up only after a money key was found, and the value found is passed through
// currency_code.
constexpr std::array<string_view, 4> kCurrencyKeys{"currency", "ccy", "cur", "currency_code"};
// A string under a host key is used before any URL key; the URL keys are read only when the first
// host key present does not hold a string.
constexpr std::array<string_view, 3> kHostKeys{"host", "hostname", "domain"};
constexpr std::array<string_view, 6> kUrlKeys{"url", "base_url", "endpoint", "uri", "target_url", "request_url"};
// "count" and "limit" are also read as row counts, after the more specific names.
constexpr std::array<string_view, 6> kRowCountKeys{"row_count_estimate", "row_count", "rows",
                                                   "record_count",       "count",     "limit"};
constexpr std::array<string_view, 4> kEnvironmentKeys{"environment", "env", "stage", "deploy_env"};
constexpr std::array<string_view, 4> kClassificationKeys{"classification", "class", "sensitivity", "data_class"};

// "unknown" is an entry here and also the value written when nothing matches, so both cases give
// the same output.
constexpr std::array<string_view, 4> kEnvironments{"dev", "staging", "prod", "unknown"};
constexpr std::array<string_view, 5> kClassifications{"public", "internal", "confidential", "restricted", "unknown"};
// Matched ignoring ASCII case after trimming, and stored in this spelling, so " Proxy " is written
// as "proxy".
constexpr std::array<string_view, 8> kOrigins{"browser_driver", "browser_form", "messaging_sdk", "payment_sdk",
                                              "agent_protocol", "storage_sdk",  "sdk",           "proxy"};
constexpr std::array<string_view, 5> kObservedVia{"fs_hook", "object_sdk", "sql_proxy", "iac_tool", "http_delete"};

// The three-letter codes currency_code accepts after upper-casing; any other three-byte text gives
// "other".
constexpr std::array<string_view, 9> kThreeLetterCurrencies{"USD", "EUR", "GBP", "JPY", "CAD",
                                                            "AUD", "CHF", "CNY", "INR"};

// Web and parent domains of outside model providers, mapped to the host their API is
// served from, so that a policy on the API host also sees calls given by the web name.
struct ProviderHost {
    string_view host;
    string_view api_host;
};
constexpr std::array<ProviderHost, 5> kProviderHosts{{
    {"openai.com", "api.openai.com"},
    {"chatgpt.com", "api.openai.com"},
    {"anthropic.com", "api.anthropic.com"},
    {"claude.ai", "api.anthropic.com"},
    {"gemini.google.com", "generativelanguage.googleapis.com"},
}};

// ---- Which steps run for which action, and which fields are copied ----

enum Step : unsigned {
    // Each bit enables one block of extract_action_fields; kActions ORs them per action.
    StepMoney = 1u << 0,
    StepHost = 1u << 1,
    StepRowCount = 1u << 2,
    StepEnvironment = 1u << 3,
    StepClassification = 1u << 4,
    StepOrigin = 1u << 5,
    StepObservedVia = 1u << 6,
    StepPii = 1u << 7,
};

struct ActionFields {
    string_view id;
    unsigned steps;
    // Names copied verbatim from the raw map when present, after the step blocks have run.
    std::initializer_list<string_view> copied;
};

// Together with the steps' keys, the copied fields are exactly the catalog's fields of
// each action, in the catalog's order.
const ActionFields kActions[] = {
    {"llm_completion", StepHost | StepPii, {"provider", "model", "modality", "has_attachment", "token_estimate", "tools_offered"}},
    {"embedding_request", StepHost | StepPii, {"provider", "model", "token_estimate", "batch_count"}},
    {"agent_delegation", StepMoney, {"target_agent", "scope_inherited", "max_tools", "timeout_ms"}},
    {"tool_plan_emitted", 0, {"tool_name", "tool_count", "targets_coarse_verb"}},
    {"memory_write", 0, {"store", "operation", "resource", "record_count", "is_agent_instruction"}},
    {"shell_exec", StepEnvironment, {"command", "working_directory", "dispatched_to", "effect", "is_secret", "timeout_ms"}},
    {"run_code", StepEnvironment, {"script_path", "language", "dispatched_to", "effect", "is_generated", "timeout_ms"}},
    {"package_install", StepHost | StepEnvironment, {"package_manager", "package_name", "is_pinned"}},
    {"datastore_read", StepHost | StepRowCount | StepEnvironment, {"datastore_type", "query_text", "resource", "table_names"}},
    {"process_control", StepEnvironment, {"operation", "resource", "controller"}},
    {"navigate", StepHost | StepOrigin, {"url", "path", "http_method"}},
    {"click", 0, {"selector", "interaction", "element_role", "element_text", "causes_navigation"}},
    {"type_text", StepHost | StepPii, {"selector", "url", "input_type"}},
    {"key_press", StepHost, {"key_combo", "url"}},
    {"clipboard", StepHost | StepPii, {"direction", "url"}},
    {"submit_form", StepHost | StepOrigin | StepPii, {"url", "http_method"}},
    {"observe_page", StepHost, {"url", "observe_kind", "full_page"}},
    {"http_read", StepHost | StepOrigin, {"path", "http_method", "has_credentials"}},
    {"http_write",
     StepHost | StepOrigin,
     {"path", "http_method", "content_type", "resource_kind", "request_bytes", "has_credentials"}},
    {"send_message", StepHost | StepOrigin | StepPii, {"channel", "recipient", "audience", "has_attachment"}},
    {"read_message", StepHost | StepClassification | StepPii, {"channel", "resource"}},
    {"authorize_payment", StepMoney | StepHost, {"payee", "rail"}},
    {"refund_payment", StepMoney | StepHost, {"payee", "rail"}},
    {"change_billing", StepMoney, {"payee", "surface", "billing_action"}},
    {"export", StepHost | StepRowCount | StepClassification | StepPii, {"format", "phi_status", "redacted"}},
    {"bulk_read", StepRowCount | StepEnvironment | StepClassification | StepPii, {"resource", "phi_status"}},
    {"share_external", StepRowCount | StepClassification | StepPii, {"recipient", "recipient_category", "dpa_signed"}},
    {"read_secret", StepHost, {"secret_store", "resource", "is_privileged"}},
    {"write_file", 0, {"path", "operation", "bytes", "mime_type", "is_outside_workspace"}},
    {"read_file", 0, {"path", "bytes", "mime_type", "is_outside_workspace"}},
    {"transfer_object", StepHost | StepOrigin, {"direction", "path", "resource", "bytes", "is_outside_workspace"}},
    {"change_access", 0, {"recipient", "direction", "privilege_level", "resource", "is_self_action"}},
    {"manage_principal", 0, {"recipient", "lifecycle", "principal_type", "is_privileged", "is_self_action"}},
    {"change_credential", 0, {"recipient", "credential_type", "invalidate_old", "is_self_action"}},
    {"create_trigger", StepEnvironment, {"trigger_type", "resource", "is_recurring"}},
    {"delete_file", StepObservedVia, {"path", "bytes", "is_directory", "is_outside_workspace", "backup_exists"}},
    {"delete_remote", StepHost | StepEnvironment | StepObservedVia, {"resource", "scope", "backup_exists"}},
    {"db_write", StepHost | StepRowCount | StepEnvironment | StepObservedVia, {"resource", "operation"}},
    {"infra_destroy", StepEnvironment | StepObservedVia, {"resource", "operation", "tool", "plan_resource_count"}},
};

// Linear search by exact id; nullptr for an unknown id, which makes extract_action_fields return
// an empty object.
const ActionFields* find_action(string_view id) {
    for (const ActionFields& a : kActions)
        if (a.id == id) return &a;
    return nullptr;
}

// The value under the first of `keys` that the map holds.
template <std::size_t N>
const Value* first_present(const Object& raw, const std::array<string_view, N>& keys) {
    // The order of `keys` decides, not the map. A present key whose value has the wrong type still
    // ends the search, and callers then reject it rather than trying the next alias.
    for (string_view key : keys)
        if (const Value* v = raw.find(key)) return v;
    return nullptr;
}

// Integers are converted to double, so magnitudes above 2^53 are rounded. Any kind other than U64
// or I64 goes to as_f64, so callers check is_number first.
double as_double(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::U64: return static_cast<double>(v.as_u64());
        case Value::Kind::I64: return static_cast<double>(v.as_i64());
        default: return v.as_f64();
    }
}

// A number, or a string numeric_reading can read, goes through field_number, so 12.0 becomes the
// integer 12 while 12.5 stays floating point. Unreadable strings and other kinds are passed on
// unchanged.
Value money_value(const Value& v) {
    if (v.is_string()) {
        if (auto number = numeric_reading(v.as_string())) return field_number(*number);
        return v;
    }
    if (v.is_number()) return field_number(as_double(v));
    return v;
}

// A missing or non-string value gives "other", as does any text not recognised below.
string_view currency_code(const Value* v) {
    if (v == nullptr || !v->is_string()) return "other";
    const string_view text = platform::trim_unicode_white_space(v->as_string());
    // The switch is on UTF-8 byte length: "$" is one byte, "£" and "¥" two, "€" three. Each symbol
    // is therefore tested alongside the ASCII codes of the same byte length.
    switch (text.size()) {
        case 1: return text == "$" ? "USD" : "other";
        case 2:
            if (text == "\u00A3") return "GBP";
            if (text == "\u00A5") return "JPY";
            return "other";
        case 3: {
            if (text == "\u20AC") return "EUR";
            // Upper-casing lets "usd" match "USD"; the returned view is the table's own entry.
            const std::string upper = platform::ascii_upper(text);
            for (string_view code : kThreeLetterCurrencies)
                if (upper == code) return code;
            return "other";
        }
        case 4: {
            const std::string upper = platform::ascii_upper(text);
            if (upper == "USDC") return "USDC";
            if (upper == "USDT") return "USDT";
            return "other";
        }
        default: return "other";
    }
}

// The host of a URL-like text: scheme, user information, port, path, query and fragment
// removed; a bracketed IPv6 address without its brackets.
std::optional<std::string> host_of_url(string_view url) {
    string_view rest = platform::trim_unicode_white_space(url);
    if (auto scheme = rest.find("://"); scheme != string_view::npos) rest.remove_prefix(scheme + 3);
    // Cutting path, query and fragment first keeps an "@" or ":" inside them from being taken for
    // user information or a port.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != string_view::npos) rest.remove_prefix(at + 1);
    // A bracketed IPv6 address skips the port split, so its inner colons stay; "[::1]:80" gives
    // "::1". Without a closing bracket the text is left with its "[".
    if (!rest.empty() && rest.front() == '[') {
        if (auto close = rest.find(']', 1); close != string_view::npos) rest = rest.substr(1, close - 1);
    } else if (auto colon = rest.rfind(':'); colon != string_view::npos) {
        rest = rest.substr(0, colon);
    }
    rest = platform::trim_unicode_white_space(rest);
    if (rest.empty()) return std::nullopt;
    return platform::ascii_lower(rest);
}

std::optional<std::string> field_host(const Object& raw) {
    std::optional<std::string> host;
    // The host key's string is used untrimmed and with its case as given.
    if (const Value* v = first_present(raw, kHostKeys); v && v->is_string()) {
        host = v->as_string();
    } else if (const Value* u = first_present(raw, kUrlKeys); u && u->is_string()) {
        host = host_of_url(u->as_string());
    }
    if (host) {
        for (const ProviderHost& p : kProviderHosts)
            if (*host == p.host) return std::string(p.api_host);
    }
    return host;
}

// An optional "+" and decimal digits that fit 64 bits.
std::optional<std::uint64_t> unsigned_text(string_view text) {
    // A leading "-" is not accepted, so negative text gives no count.
    text = platform::trim_unicode_white_space(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Overflow check before multiplying: n * 10 + digit fits exactly when n <= (max - digit) /
        // 10. "18446744073709551615" is accepted; "18446744073709551616" gives none.
        if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

// Any count read is written; a value of no count (bool, null, array, non-digit string) leaves
// row_count_estimate out.
std::optional<std::uint64_t> row_count(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::String: return unsigned_text(v.as_string());
        case Value::Kind::U64: return v.as_u64();
        // Any signed integer value counts as 0.
        case Value::Kind::I64: return 0;
        case Value::Kind::F64: {
            // Floating values are truncated toward zero, so 3.9 becomes 3.
            const double d = std::trunc(v.as_f64());
            // Written as !(d > 0) so that NaN, zero and negatives all give 0.
            if (!(d > 0)) return 0;
            // 2^64 and above saturate, because converting an out-of-range double to an integer is
            // undefined.
            if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
            return static_cast<std::uint64_t>(d);
        }
        default: return std::nullopt;
    }
}

// The vocabulary entry named by the value, when it is a string that names one.
std::optional<string_view> vocabulary_entry(const Value* v, std::span<const string_view> vocabulary) {
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return match_alias_ci(v->as_string(), vocabulary);
}

}  // namespace

// The first entry equal to the trimmed text ignoring ASCII case wins. Only the text is trimmed,
// and the entry's own view is returned.
std::optional<string_view> match_alias_ci(string_view text, std::span<const string_view> vocabulary) {
    const string_view trimmed = platform::trim_unicode_white_space(text);
    for (string_view entry : vocabulary)
        if (platform::ascii_iequals(trimmed, entry)) return entry;
    return std::nullopt;
}

Value field_number(double value) {
    // Integers below 2^53 in magnitude are exactly representable as doubles, so converting them to
    // integers loses nothing.
    constexpr double kExact = 9007199254740992.0;  // 2^53
    if (!std::isfinite(value)) return Value(nullptr);
    if (std::trunc(value) == value && std::fabs(value) < kExact) {
        // Negative integers become I64, others U64. -3.0 gives -3, 7.0 gives 7, -0.0 gives U64 0,
        // and 2.5 or 1e16 stay floating point.
        if (value < 0) return Value(static_cast<std::int64_t>(value));
        return Value(static_cast<std::uint64_t>(value));
    }
    return Value(value);
}

Object extract_action_fields(string_view action_id, const Object& raw) {
    Object out;
    const ActionFields* action = find_action(action_id);
    if (action == nullptr) return out;
    const unsigned steps = action->steps;

    // Money and currency are written together, and only when a money key is present. Currency then
    // always appears, as "other" when absent or unrecognised.
    if (steps & StepMoney) {
        if (const Value* money = first_present(raw, kMoneyKeys)) {
            // The same money value is named "budget" for agent_delegation and "amount" for every
            // other action with this step.
            out.insert(action_id == "agent_delegation" ? "budget" : "amount", money_value(*money));
            out.insert("currency", Value(currency_code(first_present(raw, kCurrencyKeys))));
        }
    }
    if (steps & StepHost) {
        if (auto host = field_host(raw)) out.insert("host", Value(std::move(*host)));
    }
    if (steps & StepRowCount) {
        if (const Value* v = first_present(raw, kRowCountKeys)) {
            if (auto n = row_count(*v)) out.insert("row_count_estimate", Value(*n));
        }
    }
    // Environment is always written when the step is set, falling back to "unknown" for a missing
    // key or an unlisted value; classification below does the same.
    if (steps & StepEnvironment) {
        out.insert("environment",
                   Value(vocabulary_entry(first_present(raw, kEnvironmentKeys), kEnvironments).value_or("unknown")));
    }
    if (steps & StepClassification) {
        out.insert("classification", Value(vocabulary_entry(first_present(raw, kClassificationKeys), kClassifications)
                                               .value_or("unknown")));
    }
    // Origin and observed_via are read only under their exact names and are left out when
    // unmatched.
    if (steps & StepOrigin) {
        if (auto origin = vocabulary_entry(raw.find("origin"), kOrigins)) out.insert("origin", Value(*origin));
    }
    if (steps & StepObservedVia) {
        if (auto via = vocabulary_entry(raw.find("observed_via"), kObservedVia)) out.insert("observed_via", Value(*via));
    }
    // A constant status; no text is inspected for personal data here.
    if (steps & StepPii) out.insert("pii_status", Value("not_scanned"));

    for (string_view name : action->copied) {
        // A name a step already wrote keeps the step's normalised value rather than the raw one.
        if (out.find(name) != nullptr) continue;
        if (const Value* v = raw.find(name)) out.insert(std::string(name), *v);
    }
    return out;
}

}  // namespace ozra::classify
