#pragma once
// Which fine catalog action a classified action is: the domain and action id of the
// built-in catalog, with the coarse verb the catalog gives it. Decided from the taxonomy
// class and the observed facts; classes without a fine action (the residual) give none.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/content_enums.hpp"
#include "records/observed_facts.hpp"

namespace ozra::classify {

struct FineAction {
    std::string_view domain;
    std::string_view action;
    records::Verb verb;

    friend bool operator==(const FineAction&, const FineAction&) = default;
};

std::optional<FineAction> resolve_fine_action(std::string_view class_id, const records::SignedObservedFacts& facts);

// The model lane: delegation to another agent, an embedding request, or a completion.
FineAction model_lane_action(const records::SignedObservedFacts& facts);

// The rank of a coarse verb when a derived and a declared verb compete: lower wins.
// payment 0, delete 1, account_change 2, data_export 3, llm_call 4, http_request 5,
// tool_call 6.
int verb_priority_rank(records::Verb verb);

}  // namespace ozra::classify
