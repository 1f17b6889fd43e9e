/*
 * Both functions emit one decision member under a caller-chosen key, one through a streaming
 * writer and one into an object for hashing.
 */
#include "records/policy_outcome.hpp"

namespace ozra::records {

void write_policy_decision_field(json::Writer& w, std::string_view key, PolicyDecision decision) {
    json::write_member(w, key, decision);
}

void insert_policy_decision_field(json::Object& object, std::string_view key, PolicyDecision decision) {
    json::insert_member(object, key, decision);
}

}  // namespace ozra::records
