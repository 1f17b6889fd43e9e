#include "json/nesting.hpp"

namespace ozra::json {

std::size_t nesting_depth(std::string_view json_text) noexcept {
    std::size_t open = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < json_text.size(); ++i) {
        const char c = json_text[i];
        if (in_string) {
            if (c == '\\') ++i;  // the escaped byte cannot end the string
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++open > deepest) deepest = open;
                break;
            case ']':
            case '}':
                if (open > 0) --open;
                break;
            default: break;
        }
    }
    return deepest;
}

}  // namespace ozra::json
