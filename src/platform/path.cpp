/*
 * Builds and takes apart slash-separated paths as plain byte strings, and turns a path into UTF-8
 * text for messages through lossy_utf8.
 */
#include "platform/path.hpp"

#include "platform/utf8.hpp"

namespace ozra::platform {

std::string join_path(std::string_view base, std::string_view name) {
    std::string out(base);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string parent_path(std::string_view path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;  // trailing separators
    // Only the part before the trimmed trailing slashes is searched: "a/b/" trims to "a/b", the
    // slash at 1 gives "a"; "//" trims to "/", so the slash at 0 gives "/".
    const std::size_t slash = path.substr(0, end).rfind('/');
    if (slash == std::string_view::npos) return {};
    std::size_t cut = slash;
    while (cut > 0 && path[cut - 1] == '/') --cut;  // repeated separators
    return cut == 0 ? std::string("/") : std::string(path.substr(0, cut));
}

std::string display_path(std::string_view path) { return lossy_utf8(path); }

}  // namespace ozra::platform
