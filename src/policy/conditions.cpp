/*
 * Evaluates rule conditions against an action. condition_field_value picks the actual value,
 * condition_holds sends the operator to a helper, and the helpers compare through
 * condition_number, a double view shared by numbers and numeric strings. An absent actual makes
 * every operator false.
 */
#include "policy/conditions.hpp"

#include <algorithm>
#include <string>

#include "classify/text_number.hpp"
#include "json/enumeration.hpp"
#include "platform/unicode_case.hpp"

namespace ozra::policy {

namespace {

using json::Value;

bool same_string(const Value& a, const Value& b) {
    return a.is_string() && b.is_string() && a.as_string() == b.as_string();
}

bool array_has_string(const Value& array, const std::string& text) {
    return std::ranges::any_of(array.as_array(),
                               [&](const Value& e) { return e.is_string() && e.as_string() == text; });
}

// Numeric views are compared first, so the string "5" and the number 5 are equal when both have
// readings. A null, array or object rule value never matches.
bool equal(const Value& actual, const Value& value) {
    const auto a = condition_number(actual);
    const auto v = condition_number(value);
    if (a && v) return *a == *v;
    if (value.is_string()) return same_string(actual, value);
    if (value.is_bool()) return actual.is_bool() && actual.as_bool() == value.as_bool();
    return false;
}

// For a present actual this is the exact complement of equal, case by case; only an absent actual
// makes both false.
bool not_equal(const Value& actual, const Value& value) {
    const auto a = condition_number(actual);
    const auto v = condition_number(value);
    if (a && v) return *a != *v;
    if (value.is_string()) return !same_string(actual, value);
    if (value.is_bool()) return !actual.is_bool() || actual.as_bool() != value.as_bool();
    return true;
}

// Both sides need a numeric view; a string without one makes every ordering false.
template <class Compare>
bool numeric(const Value& actual, const Value& value, Compare compare) {
    const auto a = condition_number(actual);
    if (!a) return false;
    const auto v = condition_number(value);
    return v && compare(*a, *v);
}

// Case-insensitive substring test on the lowered forms of both strings; an empty rule string
// matches any string actual.
bool contains_lower(const Value& actual, const Value& value) {
    if (!actual.is_string() || !value.is_string()) return false;
    if (value.as_string().empty()) return true;
    return platform::unicode_lower(actual.as_string()).find(platform::unicode_lower(value.as_string())) !=
           std::string::npos;
}

}  // namespace

// Booleans, null, arrays and objects have no numeric view.
std::optional<double> condition_number(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::U64: return static_cast<double>(value.as_u64());
        case Value::Kind::I64: return static_cast<double>(value.as_i64());
        case Value::Kind::F64: return value.as_f64();
        case Value::Kind::String: return classify::unsigned_numeric_reading(value.as_string());
        default: return std::nullopt;
    }
}

ActualValue condition_field_value(std::string_view field, const records::ActionDetail& action) {
    // A present binding reads as true, so Exists and Eq true test whether the action has a
    // mandate.
    if (field == "mandate") return action.mandate ? ActualValue(Value(true)) : ActualValue();
    if (field.starts_with("mandate.")) {
        if (!action.mandate) return {};
        const records::MandateBinding& m = *action.mandate;
        // Drops the 8 characters of "mandate.".
        const std::string_view member = field.substr(8);
        if (member == "payee") return ActualValue(Value(m.payee));
        if (member == "currency") return ActualValue(Value(m.currency));
        if (member == "mandate_id") return ActualValue(Value(m.mandate_id));
        if (member == "mandate_hash") return ActualValue(Value(m.mandate_hash));
        // The verdict is compared by its wire-name string.
        if (member == "verdict") return ActualValue(Value(json::wire_name(m.verdict)));
        if (member == "amount_minor") return ActualValue(Value(m.amount_minor));
        return {};
    }
    // Borrowed from the action's fields; a missing key gives an absent value.
    return ActualValue(action.fields.find(field));
}

bool condition_holds(ConditionOp op, const Value* actual, const Value& value) {
    if (actual == nullptr) return false;
    switch (op) {
        case ConditionOp::Gt: return numeric(*actual, value, [](double a, double v) { return a > v; });
        case ConditionOp::Lt: return numeric(*actual, value, [](double a, double v) { return a < v; });
        case ConditionOp::Gte: return numeric(*actual, value, [](double a, double v) { return a >= v; });
        case ConditionOp::Lte: return numeric(*actual, value, [](double a, double v) { return a <= v; });
        case ConditionOp::Eq: return equal(*actual, value);
        case ConditionOp::Neq: return not_equal(*actual, value);
        // Only the array's string elements count, so a non-string actual is never In and never
        // NotIn.
        case ConditionOp::In:
            return actual->is_string() && value.is_array() && array_has_string(value, actual->as_string());
        case ConditionOp::NotIn:
            return actual->is_string() && value.is_array() && !array_has_string(value, actual->as_string());
        // A stored JSON null counts as not existing.
        case ConditionOp::Exists: return !actual->is_null();
        case ConditionOp::Matches: return contains_lower(*actual, value);
    }
    // Reached only for an op value outside the enumerators.
    return false;
}

}  // namespace ozra::policy
