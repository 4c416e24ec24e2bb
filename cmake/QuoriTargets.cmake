# Shared compile settings for the project's own targets.

set(QUORI_WARNINGS -Wall -Wextra -Werror)
set(QUORI_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

if(QUORI_FUZZ)
  # Coverage for libFuzzer on every object; the fuzz targets link the fuzzer.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(QUORI_SANITIZE)
  add_compile_options(${QUORI_SANITIZE_FLAGS})
  add_link_options(-fsanitize=address,undefined)
  # Sanitized programs are linked at a fixed address: the sanitizers' records
  # of every global and every checked operation hold some 650,000 addresses,
  # which a position-independent program relocates at every start (about a
  # third of the start of the host, which the tests start thousands of times).
  # The checks are the same; the shipped build stays position-independent.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

# quori_startup_link(<executable>): less work for the dynamic loader at every
# start (the host starts once per request): relative relocations packed
# (DT_RELR, glibc 2.36), unused sections dropped, an optimised symbol hash.
# The executable stays position-independent.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" QUORI_LINKER_HAS_RELR)
function(quori_startup_link target)
  target_link_options(${target} PRIVATE -Wl,--gc-sections -Wl,-O1)
  if(QUORI_LINKER_HAS_RELR)
    target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
endfunction()

# Headers most library sources read, parsed once per build into a
# precompiled header that quori_common makes and the other libraries of the
# host reuse: they are compiled with the same flags and definitions, as the
# compiler requires. Only headers no source configures with a macro of its own
# belong here. Off by default under a compiler cache such as ccache, which does
# not cache the sources that read one; the fuzz build (clang) makes none.
set(QUORI_PCH_LIBRARIES quori_common quori_platform quori_hostutil quori_signer quori_keystore
  quori_host)
set(QUORI_LIBRARY_PCH_HEADERS
  <algorithm> <cstdint> <cstring> <functional> <map> <memory> <mutex> <optional> <sstream>
  <stdexcept> <string> <utility> <vector>
  <openssl/err.h> <openssl/evp.h> <openssl/x509.h>)
if(CMAKE_CXX_COMPILER_LAUNCHER OR QUORI_FUZZ)
  set(QUORI_PCH_DEFAULT OFF)
else()
  set(QUORI_PCH_DEFAULT ON)
endif()
option(QUORI_PCH "Precompiled headers for the libraries and the tests" ${QUORI_PCH_DEFAULT})

# quori_target_defaults(<target>): warnings as errors and the project's include
# roots; libraries also take the shared precompiled header.
function(quori_target_defaults target)
  target_compile_options(${target} PRIVATE ${QUORI_WARNINGS})
  target_include_directories(${target} PUBLIC
    ${CMAKE_SOURCE_DIR}
    ${CMAKE_SOURCE_DIR}/Common/Headers)
  if(target IN_LIST QUORI_PCH_LIBRARIES AND QUORI_PCH)
    if(target STREQUAL "quori_common")
      target_precompile_headers(${target} PRIVATE ${QUORI_LIBRARY_PCH_HEADERS})
    else()
      target_precompile_headers(${target} REUSE_FROM quori_common)
    endif()
  endif()
endfunction()
