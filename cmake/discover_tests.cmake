# Lists the tests of one GoogleTest program for ctest, inside the Wine session
# that test.sh prepares. Included by ctest (a test include file of the
# program's folder) with these set:
#   program    the program's name, also the name of the list it fills
#   executable the program's path
#   emulator   the program that runs it (wine)
#   launcher   testing/test_launcher.sh, which runs each test under its limit
#   folder_limit  the limit of the program's folder in seconds, or empty
#   workdir    the folder the tests run in
#   cache      a JSON file that keeps the last listing, in workdir
#
# The listing is written to a file instead of a pipe, so a helper process
# that Wine starts and that inherits the output cannot hold the discovery
# open; and a listing that is complete counts even when its process has to be
# ended for not leaving (seen on a heavily loaded machine: the list printed,
# the program not ended within minutes). A failed listing is tried again
# before it fails the run.

if(NOT DEFINED attempt_timeout)
  set(attempt_timeout 90)
endif()
set(attempts 3)

function(tarvendo_listing_is_complete json_file result)
  set(${result} FALSE PARENT_SCOPE)
  if(NOT EXISTS "${json_file}")
    return()
  endif()
  file(READ "${json_file}" json)
  string(JSON suites ERROR_VARIABLE error GET "${json}" testsuites)
  if(error)
    return()
  endif()
  set(${result} TRUE PARENT_SCOPE)
endfunction()

function(tarvendo_list_tests)
  if(EXISTS "${cache}" AND NOT "${executable}" IS_NEWER_THAN "${cache}")
    tarvendo_listing_is_complete("${cache}" complete)
    if(complete)
      return()
    endif()
  endif()
  # Named relative to the folder it runs in: the Windows program does not
  # take a host path.
  set(listing "${workdir}/${program}_listing.json")
  foreach(attempt RANGE 1 ${attempts})
    file(REMOVE "${listing}")
    execute_process(
      COMMAND "${emulator}" "${executable}" --gtest_list_tests "--gtest_output=json:${program}_listing.json"
      WORKING_DIRECTORY "${workdir}"
      OUTPUT_FILE "${cache}.log" ERROR_FILE "${cache}.log"
      TIMEOUT ${attempt_timeout}
      RESULT_VARIABLE status)
    tarvendo_listing_is_complete("${listing}" complete)
    if(complete)
      file(RENAME "${listing}" "${cache}")
      return()
    endif()
    message(WARNING "Listing the tests of ${program} failed (attempt ${attempt} of ${attempts}: ${status})")
  endforeach()
  file(READ "${cache}.log" output)
  message(FATAL_ERROR "The tests of ${program} could not be listed:\n${output}")
endfunction()

tarvendo_list_tests()

# Each test runs under the launcher with a limit that fits it, far below a
# hang's cost at ctest's default; ctest's own time-out stays as a backstop for
# a launcher that could not end its test.
if(folder_limit)
  set(limit ${folder_limit})
elseif(DEFINED ENV{TARVENDO_TEST_LIMIT} AND "$ENV{TARVENDO_TEST_LIMIT}" MATCHES "^[1-9][0-9]*$")
  set(limit $ENV{TARVENDO_TEST_LIMIT})
else()
  set(limit 120)
endif()
math(EXPR backstop "${limit} + 30")

file(READ "${cache}" json)
string(JSON suite_count LENGTH "${json}" testsuites)
set(names "")
if(suite_count GREATER 0)
  math(EXPR last_suite "${suite_count} - 1")
  foreach(s RANGE ${last_suite})
    string(JSON suite GET "${json}" testsuites ${s} name)
    string(JSON test_count LENGTH "${json}" testsuites ${s} testsuite)
    if(test_count EQUAL 0)
      continue()
    endif()
    math(EXPR last_test "${test_count} - 1")
    foreach(t RANGE ${last_test})
      string(JSON test GET "${json}" testsuites ${s} testsuite ${t} name)
      set(name "${suite}.${test}")
      add_test("${name}" bash "${launcher}" ${limit} "${emulator}" "${executable}" "--gtest_filter=${name}"
        --gtest_also_run_disabled_tests)
      set_tests_properties("${name}" PROPERTIES WORKING_DIRECTORY "${workdir}" TIMEOUT ${backstop})
      if(suite MATCHES "(^|/)DISABLED_" OR test MATCHES "^DISABLED_")
        set_tests_properties("${name}" PROPERTIES DISABLED TRUE)
      endif()
      list(APPEND names "${name}")
    endforeach()
  endforeach()
endif()
set(${program}_TESTS "${names}")
