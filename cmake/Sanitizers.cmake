if(VELOR_ASAN AND VELOR_TSAN)
  message(FATAL_ERROR "VELOR_ASAN and VELOR_TSAN exclude each other")
endif()
# The sanitizers' reports need line tables only; full debug info made these
# builds longer for nothing they print.
if(VELOR_ASAN OR VELOR_TSAN)
  add_compile_options(-g1)
endif()
if(VELOR_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELOR_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(VELOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELOR_FUZZ needs clang: CC=clang CXX=clang++")
  endif()
  # Undefined behaviour stops the run as a finding, as in the AddressSanitizer build.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# A shared library of the suite is linked with every symbol resolved, so that
# a missing one fails the build, not the program that loads it. clang leaves
# its sanitizer runtimes out of shared libraries (the program brings them),
# so there the check would refuse every sanitized library.
function(velor_no_undefined target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (VELOR_ASAN OR VELOR_TSAN OR VELOR_FUZZ))
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()
