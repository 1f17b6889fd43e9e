#include "json/nesting.hpp"

namespace ozra::json {
namespace {

// Hands `each` every byte of the text that stands outside a string, the quotation mark that
// opens one included.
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
        each(c);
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
    bool opened = false;  // the last byte that is not white space opened an array or object
    for_each_outside_strings(json_text, [&](char c) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return;
        // An empty container: its opening bracket counted a value that is not there.
        if (opened && (c == ']' || c == '}')) --values;
        opened = c == '[' || c == '{';
        if (c == ',' || opened) ++values;
    });
    return values;
}

}  // namespace ozra::json
