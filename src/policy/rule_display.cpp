/*
 * Renders a rule as one English sentence: the subject, the verb phrase, the scope, each condition
 * after "and", and then the decision. Approvers and a deadline are added only when the decision
 * requires approval. The pieces are joined as written and the result goes through
 * collapse_white_space, which also tidies blanks that come from the rule's own strings.
 */
#include "policy/rule_display.hpp"

#include <string_view>
#include <variant>

#include "json/record.hpp"
#include "platform/white_space.hpp"

namespace ozra::policy {

namespace {

using records::Verb;

// These are the three spellings the gate treats as covering every host. Any other scope, "*.x"
// included, is shown as written.
bool is_any_scope(std::string_view scope) { return scope.empty() || scope == "any" || scope == "*"; }

void append_subject(std::string& out, const RuleSubject& subject) {
    switch (subject.kind) {
        case SubjectKind::Any: out += "any agent"; return;
        // A workflow with an empty value yields "the  agent", which the final collapse turns into
        // "the agent".
        case SubjectKind::Workflow: out += "the " + subject.value + " agent"; return;
        case SubjectKind::Account: out += "account " + subject.value; return;
    }
}

std::string_view verb_phrase(const VerbMatch& verb) {
    const Verb* only = std::get_if<Verb>(&verb);
    // The AnyVerb case reads "acts".
    if (only == nullptr) return "acts";
    switch (*only) {
        case Verb::LlmCall: return "calls a model";
        case Verb::ToolCall: return "calls a tool";
        case Verb::HttpRequest: return "requests";
        case Verb::Payment: return "pays";
        case Verb::DataExport: return "exports";
        case Verb::AccountChange: return "changes an account";
        case Verb::Delete: return "deletes";
    }
    return "acts";
}

std::string_view op_phrase(ConditionOp op) {
    switch (op) {
        case ConditionOp::Gt: return " > ";
        case ConditionOp::Lt: return " < ";
        case ConditionOp::Eq: return " == ";
        case ConditionOp::In: return " in ";
        // There is no trailing blank, since exists takes no value.
        case ConditionOp::Exists: return " exists";
        case ConditionOp::Matches: return " matches ";
        case ConditionOp::Gte: return " >= ";
        case ConditionOp::Lte: return " <= ";
        case ConditionOp::Neq: return " != ";
        case ConditionOp::NotIn: return " not in ";
    }
    return " ";
}

// When the condition's own wording is non-empty, it replaces the generated field, operator and
// value.
void append_condition(std::string& out, const RuleCondition& c) {
    if (!c.display.empty()) {
        out += c.display;
        return;
    }
    out += c.field;
    out += op_phrase(c.op);
    if (c.op == ConditionOp::Exists) return;
    // A string value is shown bare, without JSON quotes. Numbers, arrays and tables are written as
    // JSON text, so field amount, op gt, value 100 shows as "amount > 100".
    if (c.value.is_string())
        out += c.value.as_string();
    else
        json::write(out, c.value);
}

std::string_view decision_phrase(records::PolicyDecision d) {
    switch (d) {
        case records::PolicyDecision::Allow: return "allow";
        case records::PolicyDecision::Block: return "block";
        case records::PolicyDecision::Redact: return "redact";
        case records::PolicyDecision::RequireApproval: return "require approval";
    }
    return "";
}

// Every run of White_Space becomes one blank; none is left at either end.
std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_blank = false;
    for (std::size_t i = 0; i < text.size();) {
        // n is the byte length of the White_Space character at i, or zero if there is none; a run
        // of several is skipped one character at a time.
        if (const std::size_t n = platform::white_space_length_at(text, i); n != 0) {
            // The blank is held until a non-space byte follows and is never queued while the
            // output is empty, so leading and trailing runs vanish: "  a \n b " becomes "a b".
            pending_blank = !out.empty();
            i += n;
            continue;
        }
        if (pending_blank) out.push_back(' ');
        pending_blank = false;
        out.push_back(text[i++]);
    }
    return out;
}

}  // namespace

std::string render_rule_display(const PolicyRule& rule) {
    std::string s = "When ";
    append_subject(s, rule.subject);
    s += ' ';
    s += verb_phrase(rule.verb);
    s += " on ";
    s += is_any_scope(rule.scope) ? std::string_view("any host") : std::string_view(rule.scope);
    for (const RuleCondition& c : rule.conditions) {
        s += " and ";
        append_condition(s, c);
    }
    s += ", then ";
    s += decision_phrase(rule.decision);
    // Approvers and sla_minutes appear only for require approval; on other decisions they are left
    // out even when set.
    if (rule.decision == records::PolicyDecision::RequireApproval) {
        if (!rule.approvers.empty()) {
            s += " from ";
            for (std::size_t i = 0; i < rule.approvers.size(); ++i) {
                if (i != 0) s += ", ";
                s += rule.approvers[i];
            }
        }
        // An sla_minutes of 30 gives " within 30m".
        if (rule.sla_minutes) s += " within " + std::to_string(*rule.sla_minutes) + "m";
    }
    s += '.';
    return collapse_white_space(s);
}

}  // namespace ozra::policy
