# BLAKE3: the distribution's libblake3 when it has one, otherwise the reference C
# implementation that Debian's librust-blake3-dev installs, compiled here.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BLAKE3 IMPORTED_TARGET libblake3)
if(BLAKE3_FOUND)
  add_library(ozra_blake3 INTERFACE)
  target_link_libraries(ozra_blake3 INTERFACE PkgConfig::BLAKE3)
  return()
endif()

file(GLOB _blake3_dirs LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
if(NOT _blake3_dirs)
  message(FATAL_ERROR
    "BLAKE3 not found: install the Debian package librust-blake3-dev (it ships the "
    "reference C sources under /usr/share/cargo/registry/blake3-*/c), or libblake3-dev.")
endif()
list(SORT _blake3_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET _blake3_dirs 0 BLAKE3_C_DIR)
message(STATUS "BLAKE3 reference sources: ${BLAKE3_C_DIR}")

set(_b3_sources ${BLAKE3_C_DIR}/blake3.c ${BLAKE3_C_DIR}/blake3_dispatch.c
                ${BLAKE3_C_DIR}/blake3_portable.c)
set(_b3_defs "")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  enable_language(ASM)
  list(APPEND _b3_sources
    ${BLAKE3_C_DIR}/blake3_sse2_x86-64_unix.S
    ${BLAKE3_C_DIR}/blake3_sse41_x86-64_unix.S
    ${BLAKE3_C_DIR}/blake3_avx2_x86-64_unix.S
    ${BLAKE3_C_DIR}/blake3_avx512_x86-64_unix.S)
else()
  set(_b3_defs BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512 BLAKE3_USE_NEON=0)
endif()
add_library(ozra_blake3_static STATIC ${_b3_sources})
set_target_properties(ozra_blake3_static PROPERTIES POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden)
target_compile_definitions(ozra_blake3_static PRIVATE ${_b3_defs})
target_compile_options(ozra_blake3_static PRIVATE -w)
target_include_directories(ozra_blake3_static SYSTEM PUBLIC ${BLAKE3_C_DIR})
add_library(ozra_blake3 INTERFACE)
target_link_libraries(ozra_blake3 INTERFACE ozra_blake3_static)
