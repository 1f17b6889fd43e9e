#pragma once
// How a rule's condition reads an action and compares: the action's value for the
// condition's field, the numeric view of a JSON value, and the ten operators.
#include <optional>
#include <string_view>

#include "json/value.hpp"
#include "policy/policy_model.hpp"
#include "records/action_detail.hpp"

namespace ozra::policy {

// The numeric view: a number as a double; a string by its digits and point, the other
// characters dropped, unless dropping them would change what the text says ("-5", "1e3",
// "5,50", "1.2.3" have none; see classify/text_number.hpp); nothing for other values.
std::optional<double> condition_number(const json::Value& value);

// What a condition reads from an action: absent, a value of the action's `fields`
// (borrowed from the action), or a value made from its mandate binding.
class ActualValue {
public:
    ActualValue() = default;
    explicit ActualValue(const json::Value* borrowed) : borrowed_(borrowed) {}
    explicit ActualValue(json::Value made) : made_(std::move(made)), has_made_(true) {}

    // nullptr when absent; valid while the action and this object live.
    const json::Value* get() const { return has_made_ ? &made_ : borrowed_; }

private:
    const json::Value* borrowed_ = nullptr;
    json::Value made_;
    bool has_made_ = false;
};

// "mandate" and the "mandate." members read the binding (absent without one, and for an
// unknown member); any other field is the value stored under exactly that key.
ActualValue condition_field_value(std::string_view field, const records::ActionDetail& action);

// Whether the operator holds between the actual value (nullptr: absent, for which every
// operator is false) and the rule's value.
bool condition_holds(ConditionOp op, const json::Value* actual, const json::Value& value);

}  // namespace ozra::policy
