#include "records/action_content.hpp"

namespace ozra::records {

json::Value action_content_to_value(const ActionContent& content) { return json::to_value(content); }

}  // namespace ozra::records
