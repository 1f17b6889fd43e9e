/*
 * Renders each TaxonomyError kind as one line of display text, reading only the fields that kind
 * fills, and names the predicate kind by its JSON display name.
 */
#include "classify/taxonomy.hpp"

namespace ozra::classify {

std::string TaxonomyError::message() const {
    switch (kind) {
        case Kind::Parse: return "parsing resource taxonomy: " + toml_text;
        case Kind::ExtendUnknownClass: return "extend targets unknown built-in class `" + class_id + "`";
        case Kind::DuplicateClass: return "duplicate class id `" + class_id + "` in taxonomy";
        case Kind::NoPredicates: return "class `" + class_id + "` declares no predicates";
        case Kind::MalformedPredicate:
            return "class `" + class_id + "` predicate `" + std::string(json::display_name(predicate)) +
                   "` is malformed: " + detail;
        case Kind::UnknownFlag:
            return "class `" + class_id + "` references unknown observed-fact flag `" + flag + "`";
        case Kind::ExtraResidual:
            return "taxonomy has more than one unconditional residual (`" + class_id + "` and `" + second_id + "`)";
        case Kind::NotTotal:
            // An empty class_id here means the document declared no classes.
            return "taxonomy is not total: the last class must be the unconditional `" + std::string(kResidualClass) +
                   "` residual (found last class `" + class_id + "`)";
    }
    // Reached only for a kind outside the enumerators; the message is then empty.
    return {};
}

}  // namespace ozra::classify
