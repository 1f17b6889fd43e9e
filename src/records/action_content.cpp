/*
 * Converts a content to its JSON value, and measures its nesting by writing it out as text and
 * counting that text's depth.
 */
#include "records/action_content.hpp"

#include <string>

#include "json/nesting.hpp"

namespace ozra::records {

json::Value action_content_to_value(const ActionContent& content) { return json::to_value(content); }

std::size_t action_content_nesting(const ActionContent& content) {
    std::string text;
    json::write(text, content);
    return json::nesting_depth(text);
}

}  // namespace ozra::records
