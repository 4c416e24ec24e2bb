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
endif()

# quori_target_defaults(<target>): warnings as errors and the project's include roots.
function(quori_target_defaults target)
  target_compile_options(${target} PRIVATE ${QUORI_WARNINGS})
  target_include_directories(${target} PUBLIC
    ${CMAKE_SOURCE_DIR}
    ${CMAKE_SOURCE_DIR}/Common/Headers)
endfunction()
