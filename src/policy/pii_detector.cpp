/*
 * Decides which top-level fields of an action hold personal data. pii_field_names calls
 * value_has_pii on each member, seeding the flag from is_pii_key of its key. value_has_pii walks
 * the value with an explicit stack, passes the flag down and sets it when a nested key matches. It
 * sends each string to text_has_pii. The resulting key list is sorted and deduplicated.
 */
#include "policy/pii_detector.hpp"

#include <algorithm>
#include <utility>

#include "platform/ascii_case.hpp"
#include "policy/pii_text_rules.hpp"

namespace ozra::policy {

// Fragments match as substrings, so "name" alone already covers keys such as "UserName", which
// lowers to "username".
const std::array<std::string_view, 44> pii_key_fragments{
    "name", "first_name", "last_name", "full_name", "patient_name", "patient", "dob", "birth", "birthdate",
    "date_of_birth", "admission", "discharge", "address", "street", "zip", "postal", "ssn", "mrn",
    "medical_record", "account", "member_id", "policy", "policy_number", "license", "device_id", "serial",
    "health_plan", "beneficiary", "certificate", "passport", "national_id", "tax_id", "patient_id", "race",
    "ethnicity", "religion", "religious", "health", "diagnosis", "condition", "sexual_orientation", "political",
    "biometric", "genetic",
};

bool is_pii_key(std::string_view key) {
    const std::string lowered = platform::ascii_lower(key);
    return std::ranges::any_of(pii_key_fragments, [&](std::string_view fragment) {
        return lowered.find(fragment) != std::string::npos;
    });
}

bool value_has_pii(const json::Value& value, bool under_pii_key) {
    // Iterative, so that no nesting depth can exhaust the stack; the rules are independent,
    // so the order in which the parts are looked at does not change the answer.
    std::vector<std::pair<const json::Value*, bool>> pending{{&value, under_pii_key}};
    while (!pending.empty()) {
        const auto [v, flag] = pending.back();
        pending.pop_back();
        switch (v->kind()) {
            // Null never counts, even under a personal key.
            case json::Value::Kind::Null: break;
            case json::Value::Kind::Bool:
            case json::Value::Kind::U64:
            case json::Value::Kind::I64:
            case json::Value::Kind::F64:
                // Without the flag, scalars are ignored; with it, any scalar is an immediate hit.
                if (flag) return true;
                break;
            case json::Value::Kind::String:
                if (text_has_pii(v->as_string(), flag)) return true;
                break;
            case json::Value::Kind::Array:
                for (const json::Value& element : v->as_array()) pending.emplace_back(&element, flag);
                break;
            case json::Value::Kind::Object:
                // The flag can only be turned on, never off: in {"patient": {"note": 5}}, "note"
                // inherits the flag, so 5 is a hit.
                for (const json::Member& member : v->as_object())
                    pending.emplace_back(&member.value, flag || is_pii_key(member.key));
                break;
        }
    }
    return false;
}

std::vector<std::string> pii_field_names(const json::Object& fields) {
    std::vector<std::string> names;
    for (const json::Member& member : fields)
        if (value_has_pii(member.value, is_pii_key(member.key))) names.push_back(member.key);
    // unique only removes adjacent repeats, so the sort must come first. A key repeated in the
    // object would otherwise be reported twice.
    std::ranges::sort(names);  // byte order: std::string compares as unsigned bytes
    const auto repeated = std::ranges::unique(names);
    names.erase(repeated.begin(), repeated.end());
    return names;
}

}  // namespace ozra::policy
