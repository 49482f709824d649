include(GoogleTest)

# tarvendo_add_tests(<name> <sources>...): one GoogleTest program for Windows.
# Its tests are discovered when ctest runs, inside the Wine session that
# scripts/test.sh prepares, so a plain build never needs Wine.
function(tarvendo_add_tests name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE updater_test_support updater_core updater_resources)
  target_link_options(${name} PRIVATE -municode)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300)
endfunction()
