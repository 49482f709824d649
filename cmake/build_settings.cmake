# Built-in settings of the product. The defaults are placeholders under a
# reserved example domain; a release build sets the real values here.
set(TARVENDO_DEFAULT_UPDATE_BASE_URL "https://update.tarvendo.example" CACHE STRING
  "Base URL of the update server: https, no path, no trailing slash")
set(TARVENDO_ENVIRONMENT_DOMAIN_SUFFIX ".environments.tarvendo.example" CACHE STRING
  "Domain that a --bd environment name is put in front of, starting with a dot")
# The development endpoint: a build that ships sets it empty, which leaves no
# local endpoint at all (./run.sh and the tests need it).
set(TARVENDO_LOCAL_ENDPOINT_URL "http://127.0.0.1:3333" CACHE STRING
  "Local development update server: plain HTTP on this machine, port 3333; empty switches it off")
set(TARVENDO_CRASH_COLLECTION_HOST "crashes.tarvendo.example" CACHE STRING
  "Host name of the crash-collection service")
set(TARVENDO_COMPANY_NAME "Tarvendo Labs" CACHE STRING "The maker's company name")
set(TARVENDO_COMPANY_URL "https://www.tarvendo.example" CACHE STRING "The maker's web site")

# The revision identifier: the checkout's commit unless one is given.
if(NOT TARVENDO_BUILD_REVISION)
  execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE TARVENDO_GIT_REVISION OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT TARVENDO_GIT_REVISION MATCHES "^[0-9a-f]+$")
    set(TARVENDO_GIT_REVISION "0000000000000000000000000000000000000000")
  endif()
  set(TARVENDO_BUILD_REVISION ${TARVENDO_GIT_REVISION})
endif()
string(LENGTH "${TARVENDO_BUILD_REVISION}" TARVENDO_BUILD_REVISION_LENGTH)
if(NOT TARVENDO_BUILD_REVISION MATCHES "^[0-9a-f]+$" OR NOT TARVENDO_BUILD_REVISION_LENGTH EQUAL 40)
  message(FATAL_ERROR "TARVENDO_BUILD_REVISION must be 40 lower-case hexadecimal digits")
endif()

configure_file(${CMAKE_SOURCE_DIR}/app/build_settings.hpp.in
  ${CMAKE_BINARY_DIR}/generated/app/build_settings.hpp @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/branding/company.hpp.in
  ${CMAKE_BINARY_DIR}/generated/branding/company.hpp @ONLY)
