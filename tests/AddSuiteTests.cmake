# Script run after a GoogleTest program is built (cmake -P): asks the program
# for its tests and writes CTEST_FILE, one CTest entry per test suite, each
# running the suite's cases in one start of the program (--gtest_filter).
# The program's output, which CTest shows for a failed entry, names every
# failed case ("[  FAILED  ] Suite.Case").
# Needs: TEST_EXECUTABLE, TEST_WORKING_DIR, TEST_LABELS, TEST_TIMEOUT,
# CTEST_FILE, TEST_DISCOVERY_TIMEOUT. Entries are named "Suite.* (program)": two
# programs may hold suites of one name.

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${TEST_DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR
    "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}\n${listing_errors}")
endif()

# Suites are the lines that do not start with a space ("Suite." or
# "Prefix/Suite/0.  # TypeParam = ..."); their cases follow, indented.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_")
      continue()
    endif()
    get_filename_component(program "${TEST_EXECUTABLE}" NAME)
    set(entry "${suite}.* (${program})")
    string(APPEND content
      "add_test([==[${entry}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${entry}]==] PROPERTIES"
      " WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
      " LABELS [==[${TEST_LABELS}]==] TIMEOUT ${TEST_TIMEOUT})\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
