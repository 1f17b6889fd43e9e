# Writes OUT, a C++ source that holds every file of DATA_DIR (listed in FILES, relative to
# it) as bytes, behind ozra::platform::embedded_file(name). Run at build time, so the
# module never reads these documents from disk.
set(_body "")
set(_table "")
set(_i 0)
string(REPLACE "|" ";" FILES "${FILES}")
foreach(rel IN LISTS FILES)
  file(READ "${DATA_DIR}/${rel}" _hex HEX)
  string(LENGTH "${_hex}" _len2)
  math(EXPR _len "${_len2} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(APPEND _body "alignas(8) const unsigned char file_${_i}[] = {${_bytes}0x00};\n")
  string(APPEND _table "    {\"${rel}\", file_${_i}, ${_len}},\n")
  math(EXPR _i "${_i} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from data/ at build time; do not edit.
#include \"platform/embedded_data.hpp\"

#include <cstddef>

namespace ozra::platform {
namespace {
${_body}
struct Entry {
    const char* name;
    const unsigned char* bytes;
    std::size_t size;
};
const Entry entries[] = {
${_table}    {nullptr, nullptr, 0},
};
}  // namespace

std::optional<std::string_view> embedded_file(std::string_view name) {
    for (const Entry* e = entries; e->name != nullptr; ++e) {
        if (name == e->name) return std::string_view(reinterpret_cast<const char*>(e->bytes), e->size);
    }
    return std::nullopt;
}

}  // namespace ozra::platform
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
