# ozra-verify-cli, the standalone verifier an evidence bundle's VERIFY.sh runs. It must run
# on a machine with none of the project's libraries: libsodium, libargon2, OpenSSL's
# libcrypto, ICU, BLAKE3 and the C++ runtime are linked in statically; glibc stays dynamic.
# It is shipped inside the Python package, next to the module, as package data.
#
# The kernel's functions and data each get their own section, so that the linker drops
# what the verifier never reaches.
if(OZRA_BUILD_FUZZ)
  # The fuzzing tree instruments the kernel for libFuzzer; the verifier is not built there.
  return()
endif()

target_compile_options(ozra_kernel PRIVATE -ffunction-sections -fdata-sections)

# The static archive of a library that pkg-config or CMake found as a shared one, looked up
# in the same folders (Debian's -dev packages install both).
function(ozra_static_library out name)
  set(_hints ${ARGN})
  find_library(${out} NAMES lib${name}.a HINTS ${_hints} NO_CACHE)
  if(NOT ${out})
    message(FATAL_ERROR "ozra-verify-cli: static lib${name}.a not found (looked in ${_hints} and the system folders)")
  endif()
  set(${out} ${${out}} PARENT_SCOPE)
endfunction()

get_filename_component(_ozra_crypto_dir "${OPENSSL_CRYPTO_LIBRARY}" DIRECTORY)
ozra_static_library(OZRA_SODIUM_STATIC sodium ${SODIUM_LIBRARY_DIRS})
ozra_static_library(OZRA_ARGON2_STATIC argon2 ${ARGON2_LIBRARY_DIRS})
ozra_static_library(OZRA_CRYPTO_STATIC crypto ${_ozra_crypto_dir})
ozra_static_library(OZRA_ICUUC_STATIC icuuc ${ICU_LIBRARY_DIRS})
ozra_static_library(OZRA_ICUDATA_STATIC icudata ${ICU_LIBRARY_DIRS})

file(GLOB OZRA_VERIFY_CLI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cli/*.cpp)
add_executable(ozra-verify-cli ${OZRA_VERIFY_CLI_SOURCES})
target_include_directories(ozra-verify-cli PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(ozra-verify-cli PRIVATE ${OZRA_WARNINGS} -ffunction-sections -fdata-sections)
# The kernel archive by its file, not its target: the target would bring the shared
# libraries it links against.
add_dependencies(ozra-verify-cli ozra_kernel)
target_link_libraries(ozra-verify-cli PRIVATE
  $<TARGET_FILE:ozra_kernel> ozra_blake3
  ${OZRA_SODIUM_STATIC} ${OZRA_ARGON2_STATIC} ${OZRA_CRYPTO_STATIC} ${OZRA_ICUUC_STATIC} ${OZRA_ICUDATA_STATIC}
  ${CMAKE_DL_LIBS} pthread)
target_link_options(ozra-verify-cli PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections -Wl,--as-needed)
set_target_properties(ozra-verify-cli PROPERTIES POSITION_INDEPENDENT_CODE ON)

install(TARGETS ozra-verify-cli RUNTIME DESTINATION ozra COMPONENT python)
