#pragma once
// The personal-data detector: which top-level fields of an action carry personal data or
// credentials, so that they can be redacted before the action is signed. Two kinds of
// evidence: the field's name (a name such as "patient_name" marks the whole value), and the
// content of its texts (pii_text_rules.hpp), wherever they sit inside the value. A fixed,
// offline rule set: no dictionary, no model, no configuration.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace ozra::policy {

// Lower-case fragments that mark a field name as personal.
extern const std::array<std::string_view, 44> pii_key_fragments;

// The keys of `fields` whose values carry personal data, each once, in byte order. Only
// top-level keys are reported, whatever depth the hit was found at. Cannot fail; keeps no
// state.
std::vector<std::string> pii_field_names(const json::Object& fields);

// Whether the key, its ASCII letters lower-cased, contains one of pii_key_fragments.
bool is_pii_key(std::string_view key);

// Whether the value carries personal data; `under_pii_key` tells whether it sits under a
// personal field name. Under such a name a boolean, a number or a text that is not blank is
// personal; an object's members are judged by their own names, unless the flag is already
// set.
bool value_has_pii(const json::Value& value, bool under_pii_key);

}  // namespace ozra::policy
