/*
 * Reads a rule subject from its TOML node, written either as a table with `kind` and `value` keys
 * or as an array holding the tag and then the value. The tag is matched by name first. Only a
 * workflow or account subject goes on to read a string value.
 */
#include "policy/policy_model.hpp"

#include "json/error.hpp"
#include "toml/record_engine.hpp"

namespace ozra::toml {

namespace {

constexpr json::detail::EnumInfo kSubjectKinds = json::detail::enum_info<policy::SubjectKind>();

// The tag names the case; it must be a string (the table form of other enumerations is
// not a tag).
Status read_tag(const Node& tag, policy::SubjectKind& kind) {
    // A table or array where the tag belongs is refused as the wrong type instead of being read as
    // an enumeration.
    if (tag.kind != NodeKind::String) return fail_at(tag.span, json::invalid_type(describe(tag), "variant identifier"));
    auto i = json::detail::match_variant(kSubjectKinds, tag.text);
    if (!i) return fail_at(tag.span, i.error().message);
    kind = static_cast<policy::SubjectKind>(*i);
    return {};
}

}  // namespace

Status codec<policy::RuleSubject>::read(const Node& node, policy::RuleSubject& out) {
    out = policy::RuleSubject{};
    if (!node.is_table() && !node.is_array())
        return fail_at(node.span, json::invalid_type(describe(node), "internally tagged enum RuleSubject"));

    // An empty array has no tag, so it fails as a missing `kind`.
    const Node* tag = node.is_table() ? node.find("kind") : (node.items.empty() ? nullptr : &node.items[0]);
    if (tag == nullptr) return fail_at(node.span, json::missing_field("kind"));
    // In table form an error is placed under the key it came from; in array form it keeps the
    // item's own location.
    if (auto st = read_tag(*tag, out.kind); !st)
        return node.is_table() ? detail::under_key(std::move(st.error()), "kind") : st;
    // An any subject reads no value, so its value stays empty from the reset above.
    if (out.kind == policy::SubjectKind::Any) return {};

    const Node* value = node.is_table() ? node.find("value") : (node.items.size() < 2 ? nullptr : &node.items[1]);
    if (value == nullptr) return fail_at(node.span, json::missing_field("value"));
    if (auto st = codec<std::string>::read(*value, out.value); !st)
        return node.is_table() ? detail::under_key(std::move(st.error()), "value") : st;
    return {};
}

}  // namespace ozra::toml
