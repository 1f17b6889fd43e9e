/*
 * Renders a VerifyOutcome as a name, a detail, a compact code and a one-line diagnostic. The
 * helpers sort variants into groups: the text carried by WrongAlgorithm and by every variant with
 * a `text` member; InvalidSignature's SignError; the two-field TrustLevelMismatch and
 * ThresholdNotMet; and the rest, which carry nothing. Each public function takes these groups in
 * its own order and format.
 */
#include "protocol/verdict_text.hpp"

#include <array>
#include <type_traits>

#include "json/enumeration.hpp"
#include "protocol/debug_text.hpp"

namespace ozra::protocol {
namespace {

using V = VerifyOutcome;

// Indexed by the variant index.
constexpr std::array<std::string_view, std::variant_size_v<V::Variant>> kNames = {
    "Valid",
    "WrongAlgorithm",
    "Unsupported",
    "HashMismatch",
    "InvalidSignature",
    "MalformedRedaction",
    "TrustLevelMismatch",
    "Malformed",
    "TimeAnchorUnverifiable",
    "ClassificationMismatch",
    "TaxonomyUnavailable",
    "MandateRejected",
    "SelfApproval",
    "ThresholdNotMet",
    "AnchorRequired",
    "TransparencyUnverifiable",
    "TransparencyRequired",
};

// The one text of the variants that carry nothing but a text; null for the others.
const std::string* text_payload(const V& outcome) {
    // WrongAlgorithm is matched first because its text is named alg. After it, the
    // requires-expression picks up any variant with a `text` member, including one added later.
    return std::visit(
        [](const auto& c) -> const std::string* {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, V::WrongAlgorithm>) {
                return &c.alg;
            } else if constexpr (requires { c.text; }) {
                return &c.text;
            } else {
                return nullptr;
            }
        },
        outcome.value);
}

// The two structured variants: their two fields as "a=x" and "b=y".
struct Pair {
    // The names are views of string literals; the two values own their text.
    std::string_view first_name;
    std::string first;
    std::string_view second_name;
    std::string second;
};

// Only TrustLevelMismatch and ThresholdNotMet give a pair. For example, ThresholdNotMet{1, 2}
// gives "have"/"1" and "need"/"2".
std::optional<Pair> pair_payload(const V& outcome) {
    if (const auto* m = std::get_if<V::TrustLevelMismatch>(&outcome.value)) {
        return Pair{"embedded", std::string(trust_level_text(m->embedded)), "derived",
                    std::string(trust_level_text(m->derived))};
    }
    if (const auto* t = std::get_if<V::ThresholdNotMet>(&outcome.value)) {
        return Pair{"have", std::to_string(t->have), "need", std::to_string(t->need)};
    }
    return std::nullopt;
}

// The separator is what differs between forms: ' ' gives the detail "have=1 need=2", while ','
// gives the code suffix "have=1,need=2".
std::string joined(const Pair& pair, char separator) {
    std::string out;
    out.append(pair.first_name).append("=").append(pair.first);
    out.push_back(separator);
    out.append(pair.second_name).append("=").append(pair.second);
    return out;
}

}  // namespace

std::string_view trust_level_text(records::TrustLevel level) { return json::wire_name(level); }

// kNames has one entry per variant, so at() always finds one, but its order must match the
// variant's declaration order.
std::string_view verify_outcome_name(const VerifyOutcome& outcome) { return kNames.at(outcome.index()); }

// Valid and the payload-less variants fall through every check and yield nullopt.
std::optional<std::string> verify_outcome_detail(const VerifyOutcome& outcome) {
    if (const std::string* text = text_payload(outcome)) return *text;
    if (const auto* bad = std::get_if<V::InvalidSignature>(&outcome.value)) return sign_error_message(bad->error);
    if (auto pair = pair_payload(outcome)) return joined(*pair, ' ');
    return std::nullopt;
}

// The pair is tested first so the code uses ',' where the detail uses ' '. For example,
// Malformed{"x"} gives "Malformed:x", while HashMismatch gives just "HashMismatch".
std::string verify_outcome_code(const VerifyOutcome& outcome) {
    std::string out(verify_outcome_name(outcome));
    std::optional<std::string> detail;
    if (auto pair = pair_payload(outcome)) {
        detail = joined(*pair, ',');
    } else if (!outcome.is<V::Valid>()) {
        detail = verify_outcome_detail(outcome);
    }
    if (detail) out.append(":").append(*detail);
    return out;
}

// Appends to `out` rather than returning. Payload-less variants append only their name, such as
// "SelfApproval".
void verify_outcome_debug(std::string& out, const VerifyOutcome& outcome) {
    out.append(verify_outcome_name(outcome));
    if (const auto* valid = std::get_if<V::Valid>(&outcome.value)) {
        out.append("(").append(trust_level_text(valid->trust_level)).append(")");
    } else if (const std::string* text = text_payload(outcome)) {
        out.append("(");
        append_debug_quoted(out, *text);
        out.append(")");
    } else if (const auto* bad = std::get_if<V::InvalidSignature>(&outcome.value)) {
        out.append("(").append(sign_error_debug(bad->error)).append(")");
    } else if (auto pair = pair_payload(outcome)) {
        // This gives, for example, "ThresholdNotMet { have: 1, need: 2 }".
        out.append(" { ").append(pair->first_name).append(": ").append(pair->first);
        out.append(", ").append(pair->second_name).append(": ").append(pair->second).append(" }");
    }
}

}  // namespace ozra::protocol
