# The third-party libraries, all static, from the prefix that
# scripts/build-deps.sh builds. The order is the link order.
add_library(tarvendo_third_party INTERFACE)
add_library(tarvendo::third_party ALIAS tarvendo_third_party)
target_include_directories(tarvendo_third_party SYSTEM INTERFACE ${TARVENDO_DEPS_PREFIX}/include)
target_compile_definitions(tarvendo_third_party INTERFACE
  CURL_STATICLIB NGHTTP2_STATICLIB SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL SPDLOG_WCHAR_TO_UTF8_SUPPORT)
foreach(lib spdlog fmt curl nghttp2 ssl crypto brotlidec brotlicommon z sodium)
  find_library(TARVENDO_LIB_${lib} NAMES lib${lib}.a PATHS ${TARVENDO_DEPS_PREFIX}/lib
    /usr/x86_64-w64-mingw32/lib NO_DEFAULT_PATH REQUIRED)
  target_link_libraries(tarvendo_third_party INTERFACE ${TARVENDO_LIB_${lib}})
endforeach()
target_link_libraries(tarvendo_third_party INTERFACE ws2_32 crypt32 bcrypt)

find_library(TARVENDO_LIB_gtest NAMES libgtest.a PATHS ${TARVENDO_DEPS_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
find_library(TARVENDO_LIB_gmock NAMES libgmock.a PATHS ${TARVENDO_DEPS_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
