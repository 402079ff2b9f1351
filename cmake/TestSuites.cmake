# A gtest program's tests as ctest entries, one per test suite: the suite's
# tests run one after another in one process.
#
# Every test of a run used to be an entry of its own, a process start each
# (with its X server for a window test): on a crowded machine that start
# cost as much processor time as a short test itself, under AddressSanitizer
# four times as much, and a run is some 1,500 tests. The time limit still
# bounds each test rather than the entry: velor-test-watchdog starts the
# limit again at every test's "[ RUN      ]" line.
#
# Suites whose tests run long each (whole roads, program windows) gain
# nothing from sharing a start and would be one long chain where ctest could
# run them side by side: ONE_EACH names them, and each of their tests keeps an
# entry of its own.
#
# The tests are listed once the program is built, as gtest_discover_tests
# does; an entry's name is the suite's filter ("Suite.*"), or its tests by
# name where FILTER takes only part of a suite (its other part may be
# another call's).
#
# Also run as a script (cmake -P) by the build, to list the tests.

if(CMAKE_SCRIPT_MODE_FILE)
  # PROGRAM, RUNNER (the runner's words joined by "|"), FILTER, OUT
  string(REPLACE "|" ";" runner "${RUNNER}")
  function(list_tests out_var filter)
    set(args --gtest_list_tests)
    if(filter)
      list(APPEND args "--gtest_filter=${filter}")
    endif()
    execute_process(COMMAND ${runner} "${PROGRAM}" ${args}
      RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "listing the tests of ${PROGRAM} failed (${status}):\n${listing}\n${errors}")
    endif()
    set(${out_var} "${listing}" PARENT_SCOPE)
  endfunction()
  # The listing as "Suite.Test" names, one per line of a list. A value
  # parameter or a type follows a name as "  # GetParam() = ...".
  function(parse_listing out_var listing)
    string(REPLACE ";" "" listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    set(suite "")
    set(names)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE " +#.*$" "" line "${line}")
      if(line MATCHES "^([^ ]+)\\.$")
        set(suite "${CMAKE_MATCH_1}")
      elseif(suite AND line MATCHES "^  ([^ ]+)$")
        list(APPEND names "${suite}.${CMAKE_MATCH_1}")
      else()
        set(suite "")
      endif()
    endforeach()
    set(${out_var} "${names}" PARENT_SCOPE)
  endfunction()

  list_tests(listing "${FILTER}")
  parse_listing(names "${listing}")
  set(all_names "${names}")
  if(FILTER)
    list_tests(listing "")
    parse_listing(all_names "${listing}")
  endif()
  set(suites)
  foreach(name IN LISTS names)
    string(REGEX REPLACE "\\.[^.]*$" "" suite "${name}")
    list(APPEND suites "${suite}")
  endforeach()
  list(REMOVE_DUPLICATES suites)
  set(text "")
  set(i 0)
  foreach(suite IN LISTS suites)
    string(REGEX REPLACE "([][+.*?^$\\\\|()])" "\\\\\\1" quoted "${suite}")
    set(taken "${names}")
    list(FILTER taken INCLUDE REGEX "^${quoted}\\.[^.]*$")
    set(of_suite "${all_names}")
    list(FILTER of_suite INCLUDE REGEX "^${quoted}\\.[^.]*$")
    list(LENGTH taken count)
    list(LENGTH of_suite whole_count)
    set(whole FALSE)
    if(count EQUAL whole_count)
      set(whole TRUE)
    endif()
    string(APPEND text "set(velor_suite_${i} [==[${suite}]==])\nset(velor_tests_${i} [==[${taken}]==])\nset(velor_whole_${i} ${whole})\n")
    math(EXPR i "${i} + 1")
  endforeach()
  string(APPEND text "set(velor_suite_count ${i})\n")
  file(WRITE "${OUT}.new" "${text}")
  file(RENAME "${OUT}.new" "${OUT}")
  return()
endif()

# velor_test_suites(TARGET RUNNER words... LIMIT seconds REPORT seconds
#                   [FILTER gtest-filter] [COST per-test] [ONE_EACH suites...]
#                   [PROPERTIES name value...])
# RUNNER runs the program (the watchdog with the limit, and what comes
# between it and the program); LIMIT is that per-test limit, REPORT the time
# the watchdog's report is given beyond it.
function(velor_test_suites target)
  cmake_parse_arguments(S "" "LIMIT;REPORT;FILTER;COST" "RUNNER;ONE_EACH;PROPERTIES" ${ARGN})
  if(NOT S_COST)
    set(S_COST 1)
  endif()
  # The listing runs the program under the runner, the watchdog first.
  add_dependencies(${target} velor-test-watchdog)
  get_property(calls TARGET ${target} PROPERTY VELOR_SUITE_CALLS)
  if(NOT calls)
    set(calls 0)
  endif()
  math(EXPR next "${calls} + 1")
  set_property(TARGET ${target} PROPERTY VELOR_SUITE_CALLS ${next})
  set(stem "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  set(not_built "${target}_NOT_BUILT")
  if(calls GREATER 0)
    string(APPEND stem "_${calls}")
    set(not_built "${target}_${calls}_NOT_BUILT")
  endif()
  string(JOIN "|" runner_words ${S_RUNNER})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DPROGRAM=$<TARGET_FILE:${target}>" "-DRUNNER=${runner_words}"
            "-DFILTER=${S_FILTER}" "-DOUT=${stem}.list" -P "${CMAKE_SOURCE_DIR}/cmake/TestSuites.cmake"
    BYPRODUCTS "${stem}.list"
    VERBATIM)

  # What ctest reads: each suite's entries from the list, with the call's
  # properties. A program not built (left out of a build whose passes never
  # run it) shows one entry that says so, with the call's labels.
  set(props "")
  foreach(word IN LISTS S_PROPERTIES)
    string(APPEND props " [==[${word}]==]")
  endforeach()
  set(runner "")
  foreach(word IN LISTS S_RUNNER)
    string(APPEND runner " [==[${word}]==]")
  endforeach()
  set(one_each "")
  foreach(suite IN LISTS S_ONE_EACH)
    string(APPEND one_each " [==[${suite}]==]")
  endforeach()
  file(GENERATE OUTPUT "${stem}.cmake" CONTENT "\
if(NOT EXISTS [==[${stem}.list]==])
  add_test([==[${not_built}]==] [==[${not_built}]==])
  set_tests_properties([==[${not_built}]==] PROPERTIES ${props})
  return()
endif()
include([==[${stem}.list]==])
set(one_each ${one_each})
set(i 0)
while(i LESS velor_suite_count)
  set(entries)
  list(FIND one_each \"\${velor_suite_\${i}}\" at)
  if(at GREATER -1)
    foreach(test IN LISTS velor_tests_\${i})
      list(APPEND entries \"\${test}|1\")
    endforeach()
  else()
    list(LENGTH velor_tests_\${i} count)
    if(velor_whole_\${i})
      set(filter \"\${velor_suite_\${i}}.*\")
    else()
      string(REPLACE \";\" \":\" filter \"\${velor_tests_\${i}}\")
    endif()
    list(APPEND entries \"\${filter}|\${count}\")
  endif()
  foreach(entry IN LISTS entries)
    string(REPLACE \"|\" \";\" entry \"\${entry}\")
    list(GET entry 0 filter)
    list(GET entry 1 count)
    math(EXPR timeout \"\${count} * ${S_LIMIT} + ${S_REPORT}\")
    math(EXPR cost \"\${count} * ${S_COST}\")
    add_test(\"\${filter}\"${runner} [==[$<TARGET_FILE:${target}>]==] \"--gtest_filter=\${filter}\")
    set_tests_properties(\"\${filter}\" PROPERTIES WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]
      TIMEOUT \${timeout} COST \${cost} ${props})
  endforeach()
  math(EXPR i \"\${i} + 1\")
endwhile()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${stem}.cmake")
endfunction()
