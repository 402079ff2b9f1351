# Warnings on and clean for our own targets.
function(velor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> -Wcast-align -Wunused
    $<$<COMPILE_LANGUAGE:CXX>:-Woverloaded-virtual> -Wformat=2
    -Wimplicit-fallthrough -Wno-missing-field-initializers)
  # clang also warns where a name hides only some of a base's overloads,
  # which the window classes do on purpose with wx's many (Show, Refresh,
  # Layout, AddChild); gcc's form, which stays on, catches a name that hides
  # them all.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-overloaded-virtual>)
  endif()
  if(VELOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
