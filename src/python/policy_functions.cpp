// The policy functions of the module: the deploy-time check of a policy text, and the
// replay of captured actions against one. Both run in memory.
#include <array>

#include "entries.hpp"
#include "json/enumeration.hpp"
#include "json/record.hpp"
#include "policy/policy_gate.hpp"
#include "policy/policy_loader.hpp"
#include "records/action_detail.hpp"
#include "result.hpp"

namespace ozra::py {
namespace {

// The loader behind both functions, its failures as the policy exception of their case
// with the inner text alone.
Outcome<policy::PolicySet> parse_policy_engine(std::string_view toml_src) {
    auto loaded = policy::parse_policy(toml_src);
    if (loaded) return std::move(*loaded);
    const policy::PolicyLoadError& e = loaded.error();
    switch (e.kind) {
        case policy::PolicyLoadError::Kind::Parse: return fail(Exc::OzraPolicyParseError, e.text);
        case policy::PolicyLoadError::Kind::Floor:
            return fail(Exc::OzraPolicyFloorBypass, policy::fmt_floor_violation(e.floor));
        case policy::PolicyLoadError::Kind::Read: break;
    }
    return fail(Exc::OzraPolicyError, e.text);
}

// The two keys and four decision names of a result dict, made once per call and shared by
// every dict.
class ResultNames {
public:
    bool make() {
        Outcome<Ref> decision_key = to_str("decision_path");
        Outcome<Ref> rule_id_key = to_str("rule_id");
        if (!decision_key || !rule_id_key) return false;
        decision_key_ = std::move(*decision_key);
        rule_id_key_ = std::move(*rule_id_key);
        for (std::size_t i = 0; i < decisions_.size(); ++i) {
            Outcome<Ref> name = to_str(json::wire_name(static_cast<records::PolicyDecision>(i)));
            if (!name) return false;
            decisions_[i] = std::move(*name);
        }
        return true;
    }

    Outcome<Ref> dict(const records::PolicyOutcome& outcome) const {
        Outcome<Ref> dict = checked(PyDict_New());
        if (!dict) return dict;
        Outcome<Ref> rule_id = to_str(outcome.rule_id);
        if (!rule_id) return rule_id;
        PyObject* decision = decisions_[static_cast<std::size_t>(outcome.decision_path)].get();
        if (PyDict_SetItem(dict->get(), decision_key_.get(), decision) != 0 ||
            PyDict_SetItem(dict->get(), rule_id_key_.get(), rule_id->get()) != 0)
            return pending();
        return dict;
    }

private:
    Ref decision_key_;
    Ref rule_id_key_;
    std::array<Ref, 4> decisions_;
};

}  // namespace

Outcome<Ref> parse_policy_entry(const Args& args) {
    if (auto loaded = parse_policy_engine(args.str(0)); !loaded) return std::unexpected(std::move(loaded.error()));
    return none();
}

Outcome<Ref> evaluate_policy_batch_entry(const Args& args) {
    const auto policy = parse_policy_engine(args.str(0));
    if (!policy) return std::unexpected(policy.error());

    ResultNames names;
    if (!names.make()) return pending();
    Outcome<Ref> list = checked(PyList_New(0));
    if (!list) return list;

    // Each element is evaluated as soon as it is read, so that a large replay never holds
    // more than one parsed action; a syntax error further on still discards the whole list.
    bool python_failed = false;
    json::Reader r(args.str(1), json::Input::Text);
    json::Status st = json::read_elements(r, [&](json::Reader& at) -> json::Status {
        json::Value element;
        if (auto read = at.value(element); !read) return read;
        // A captured action that does not read is left out: one bad record must not stop
        // a replay.
        const auto action = json::from_value<records::ActionDetail>(element);
        if (!action) return {};
        Outcome<Ref> dict = names.dict(policy->evaluate(*action));
        if (!dict || PyList_Append(list->get(), dict->get()) != 0) {
            python_failed = true;
            return std::unexpected(json::Error{});
        }
        return {};
    });
    if (python_failed) return pending();
    if (st = r.finish_document(std::move(st)); !st)
        return fail(Exc::OzraPolicyParseError, "actions_json is not a JSON array: " + st.error().text());
    return list;
}

}  // namespace ozra::py
