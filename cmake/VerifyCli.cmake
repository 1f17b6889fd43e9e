# ozra-verify-cli, the standalone verifier an evidence bundle's VERIFY.sh runs. It must run
# on any x86-64 Linux an auditor has, whatever its C library: it is linked fully statically
# (libsodium, libargon2, OpenSSL's libcrypto with what its archive needs, ICU, BLAKE3, the
# C++ runtime and glibc). Nothing it does needs the dynamic loader or name services.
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
  unset(${out})
  find_library(${out} NAMES lib${name}.a HINTS ${_hints} NO_CACHE)
  if(NOT ${out})
    message(FATAL_ERROR "ozra-verify-cli: static lib${name}.a not found (looked in ${_hints} and the system folders)")
  endif()
  set(${out} ${${out}} PARENT_SCOPE)
endfunction()

# Every archive a library needs when linked statically, as its pkg-config file lists them
# (OpenSSL 3.5's libcrypto.a needs zlib and zstd, 3.0's neither), in link order; the C
# library's own parts come from libc.a.
pkg_check_modules(LIBCRYPTO REQUIRED libcrypto)
get_filename_component(_ozra_crypto_dir "${OPENSSL_CRYPTO_LIBRARY}" DIRECTORY)
set(OZRA_STATIC_ARCHIVES)
set(_ozra_seen)
foreach(_name ${SODIUM_STATIC_LIBRARIES} ${ARGON2_STATIC_LIBRARIES} ${LIBCRYPTO_STATIC_LIBRARIES} ${ICU_STATIC_LIBRARIES})
  if(_name MATCHES "^(c|m|dl|rt|pthread)$" OR _name IN_LIST _ozra_seen)
    continue()
  endif()
  list(APPEND _ozra_seen ${_name})
  ozra_static_library(_archive ${_name} ${SODIUM_LIBRARY_DIRS} ${ARGON2_LIBRARY_DIRS} ${_ozra_crypto_dir}
                      ${LIBCRYPTO_LIBRARY_DIRS} ${ICU_LIBRARY_DIRS})
  list(APPEND OZRA_STATIC_ARCHIVES ${_archive})
endforeach()

file(GLOB OZRA_VERIFY_CLI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cli/*.cpp)
add_executable(ozra-verify-cli ${OZRA_VERIFY_CLI_SOURCES})
target_include_directories(ozra-verify-cli PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(ozra-verify-cli PRIVATE ${OZRA_WARNINGS} -ffunction-sections -fdata-sections)
# The kernel archive by its file, not its target: the target would bring the shared
# libraries it links against.
add_dependencies(ozra-verify-cli ozra_kernel)
target_link_libraries(ozra-verify-cli PRIVATE
  $<TARGET_FILE:ozra_kernel> ozra_blake3
  ${OZRA_STATIC_ARCHIVES} ${CMAKE_DL_LIBS} pthread)
target_link_options(ozra-verify-cli PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections -Wl,--as-needed)
# The sanitizers' runtimes are shared libraries: that build links glibc dynamically.
if(NOT OZRA_SANITIZE)
  target_link_options(ozra-verify-cli PRIVATE -static)
endif()
set_target_properties(ozra-verify-cli PROPERTIES POSITION_INDEPENDENT_CODE ON)

install(TARGETS ozra-verify-cli RUNTIME DESTINATION ozra COMPONENT python)
