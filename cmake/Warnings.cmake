# Warnings on and clean for our own targets.
function(velor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> -Wcast-align -Wunused
    $<$<COMPILE_LANGUAGE:CXX>:-Woverloaded-virtual> -Wformat=2
    -Wimplicit-fallthrough -Wno-missing-field-initializers)
  if(VELOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
