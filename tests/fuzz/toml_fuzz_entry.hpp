#pragma once
// What the TOML fuzz harness runs on each input, shared with the corpus replay inside the
// native tests. Every input goes through the syntax check, the typed reading of a sample
// document and the taxonomy loader; whatever the outcome, these must hold, or the process
// stops:
//  - a syntax error has a place, and its rendered text is the framed form ending in "\n";
//  - a rendered error of the typed reader ends in "\n";
//  - a taxonomy that loads ends with the residual, hashes to 64 lower-case hex digits and
//    classifies a few fact sets into one of its classes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "classify/taxonomy_hash.hpp"
#include "classify/taxonomy_document.hpp"
#include "toml/record.hpp"

namespace ozra::toml::fuzz {

inline void require(bool ok) {
    if (!ok) std::abort();
}

inline void framed(const std::string& text, bool placed) {
    require(!text.empty() && text.back() == '\n');
    if (placed) require(text.starts_with("TOML parse error at line "));
}

inline int toml_one(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto root = parse(text);
    if (!root) {
        require(root.error().span.known());
        framed(root.error().render(text), true);
    } else {
        auto doc = from_node<classify::TaxonomyDocument>(*root);
        if (!doc) framed(doc.error().render(text), doc.error().span.known());
    }
    auto classes = classify::parse_taxonomy(text);
    if (!classes) {
        require(!classes.error().message().empty());
        return 0;
    }
    require(!classes->empty() && classes->back().id == classify::kResidualClass);
    const classify::Taxonomy taxonomy = classify::taxonomy_with_hash(std::move(*classes));
    require(taxonomy.hash().size() == 64 && taxonomy.hash().find_first_not_of("0123456789abcdef") == std::string::npos);
    records::SignedObservedFacts facts;
    facts.host = "api.example.com";
    facts.path = std::string(text.substr(0, 64));
    facts.method = records::HttpMethod::Post;
    facts.argv_tokens = {"rm", "-rf"};
    facts.row_count_estimate = 5000;
    for (int round = 0; round < 2; ++round) {
        const classify::Classification c = taxonomy.classify(facts);
        bool found = false;
        for (const auto& cls : taxonomy.classes()) found = found || cls.id == c.resource_class;
        require(found);
        facts = {};
    }
    return 0;
}

}  // namespace ozra::toml::fuzz
