#include "json/nesting.hpp"

namespace ozra::json {
namespace {

// Hands `each` every byte of the text that stands outside a string.
template <class Each>
void for_each_outside_strings(std::string_view json_text, Each&& each) noexcept {
    bool in_string = false;
    for (std::size_t i = 0; i < json_text.size(); ++i) {
        const char c = json_text[i];
        if (in_string) {
            if (c == '\\') ++i;  // the escaped byte cannot end the string
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else each(c);
    }
}

}  // namespace

std::size_t nesting_depth(std::string_view json_text) noexcept {
    std::size_t open = 0;
    std::size_t deepest = 0;
    for_each_outside_strings(json_text, [&](char c) {
        switch (c) {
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
    });
    return deepest;
}

std::size_t value_count_bound(std::string_view json_text) noexcept {
    std::size_t values = 1;
    for_each_outside_strings(json_text, [&](char c) {
        if (c == ',' || c == ':' || c == '[' || c == '{') ++values;
    });
    return values;
}

}  // namespace ozra::json
