// The sentence of a rule: each clause, the condition phrases and value texts, approvers and
// SLA only for require_approval, and the collapse of every run of Unicode white space.
#include <gtest/gtest.h>

#include <string>

#include "policy/policy_loader.hpp"
#include "policy/rule_display.hpp"

namespace {

using namespace ozra;

struct Case {
    const char* name;
    std::string rule_lines;  // the rule's keys after id, order and enabled
    std::string sentence;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RuleDisplay : public ::testing::TestWithParam<Case> {};

TEST_P(RuleDisplay, Renders) {
    auto set = policy::parse_policy("[[rule]]\nid = 'r'\norder = 1\nenabled = false\n" + GetParam().rule_lines);
    ASSERT_TRUE(set) << set.error().text;
    EXPECT_EQ(policy::render_rule_display(set->rules.at(0)), GetParam().sentence);
}

// A rule of subject any, verb tool_call and scope "*" with the given conditions and decision.
std::string with(const std::string& conditions, const std::string& decision = "block") {
    return "subject = {kind='any'}\nverb='tool_call'\nscope='*'\ndecision='" + decision + "'\nconditions = [" +
           conditions + "]\n";
}

INSTANTIATE_TEST_SUITE_P(
    Examples, RuleDisplay,
    ::testing::Values(
        Case{"blanket", "subject={kind='any'}\nverb='any'\nscope=''\ndecision='allow'\n",
             "When any agent acts on any host, then allow."},
        Case{"billing", "subject={kind='workflow',value='billing'}\nverb='payment'\nscope='ledger'\n"
                        "decision='require_approval'\napprovers=['ops-lead','finance']\nsla_minutes=30\n"
                        "conditions=[{field='amount',op='gt',value=100}]\n",
             "When the billing agent pays on ledger and amount > 100, then require approval from ops-lead, finance "
             "within 30m."},
        Case{"account_display", "subject={kind='account',value='acct-7'}\nverb='delete'\nscope='*'\ndecision='block'\n"
                                "conditions=[{field='path',op='matches',value='/tmp',display='path is under the "
                                "scratch folder'}]\n",
             "When account acct-7 deletes on any host and path is under the scratch folder, then block."},
        Case{"export_redact", "subject={kind='any'}\nverb='data_export'\nscope='*.ledger'\ndecision='redact'\n"
                              "conditions=[{field='code',op='in',value=[1,2]},{field='mandate',op='exists',value=true}]\n",
             "When any agent exports on *.ledger and code in [1,2] and mandate exists, then redact."}));

INSTANTIATE_TEST_SUITE_P(
    Verbs, RuleDisplay,
    ::testing::Values(
        Case{"llm_call", "subject={kind='any'}\nverb='llm_call'\nscope='any'\ndecision='allow'\n",
             "When any agent calls a model on any host, then allow."},
        Case{"tool_call", "subject={kind='any'}\nverb='tool_call'\nscope='api.x'\ndecision='allow'\n",
             "When any agent calls a tool on api.x, then allow."},
        Case{"http_request", "subject={kind='any'}\nverb='http_request'\nscope='*'\ndecision='allow'\n",
             "When any agent requests on any host, then allow."},
        Case{"account_change", "subject={kind='any'}\nverb='account_change'\nscope='*'\ndecision='block'\n",
             "When any agent changes an account on any host, then block."}));

INSTANTIATE_TEST_SUITE_P(
    Conditions, RuleDisplay,
    ::testing::Values(
        Case{"every_operator",
             with("{field='a',op='gt',value=1},{field='b',op='lt',value=2},{field='c',op='eq',value='x'},"
                  "{field='d',op='in',value=['p','q']},{field='e',op='exists',value=false},"
                  "{field='f',op='matches',value='Ignore'},{field='g',op='gte',value=100.5},"
                  "{field='h',op='lte',value=-3},{field='i',op='neq',value=true},"
                  "{field='j',op='not_in',value=[]}"),
             "When any agent calls a tool on any host and a > 1 and b < 2 and c == x and d in [\"p\",\"q\"] and e "
             "exists and f matches Ignore and g >= 100.5 and h <= -3 and i != true and j not in [], then block."},
        Case{"string_number_and_object", with("{field='a',op='eq',value='100'},{field='b',op='eq',value={k='v',n=1}}"),
             "When any agent calls a tool on any host and a == 100 and b == {\"k\":\"v\",\"n\":1}, then block."},
        Case{"float_layout", with("{field='a',op='gt',value=1.0},{field='b',op='gt',value=1e16},{field='c',op='gt',"
                                  "value=nan}"),
             "When any agent calls a tool on any host and a > 1.0 and b > 1e+16 and c > null, then block."},
        Case{"date_time_value", with("{field='t',op='lt',value=2024-01-02}"),
             "When any agent calls a tool on any host and t < {\"$__toml_private_datetime\":\"2024-01-02\"}, then "
             "block."}));

INSTANTIATE_TEST_SUITE_P(
    ApproversAndWhiteSpace, RuleDisplay,
    ::testing::Values(
        Case{"require_approval_bare", with("", "require_approval"),
             "When any agent calls a tool on any host, then require approval."},
        Case{"sla_only", with("", "require_approval") + "sla_minutes = 15\n",
             "When any agent calls a tool on any host, then require approval within 15m."},
        Case{"approvers_only", with("", "require_approval") + "approvers = ['a']\n",
             "When any agent calls a tool on any host, then require approval from a."},
        Case{"zero_sla", with("", "require_approval") + "sla_minutes = 0\n",
             "When any agent calls a tool on any host, then require approval within 0m."},
        Case{"allow_ignores_approvers", with("", "allow") + "approvers = ['a']\nsla_minutes = 15\n",
             "When any agent calls a tool on any host, then allow."},
        Case{"redact_ignores_approvers", with("", "redact") + "approvers = ['a']\nsla_minutes = 15\n",
             "When any agent calls a tool on any host, then redact."},
        Case{"empty_workflow", "subject={kind='workflow',value=''}\nverb='tool_call'\nscope='*'\ndecision='block'\n",
             "When the agent calls a tool on any host, then block."},
        Case{"line_breaks_and_tabs",
             "subject={kind='account',value=\" a\\tb \"}\nverb='tool_call'\nscope=\" x\\u3000y \"\ndecision='require_"
             "approval'\napprovers=[\"  ops\\n lead \", \"\\u00a0\"]\nconditions=[{field=\"f\\r\\n\",op='eq',value=\"1\\n\\n2\"},"
             "{field='g',op='eq',value=0,display=\"two\\u2028 lines\\u0085\"}]\n",
             // Trailing white space of a piece stays a blank before the punctuation that follows.
             "When account a b calls a tool on x y and f == 1 2 and two lines , then require approval from ops lead , ."},
        Case{"escapes_inside_arrays", with("{field='a',op='in',value=[\"x y\", \"q\\\"\"]}"),
             "When any agent calls a tool on any host and a in [\"x y\",\"q\\\"\"], then block."}));

}  // namespace
