# The third-party libraries, all static, from the prefix that
# scripts/build-deps.sh builds (zlib comes from Debian's MinGW package).
# Paths are derived from the prefix on every configure, so a new prefix never
# leaves stale library paths in the cache. The order is the link order.
add_library(tarvendo_third_party INTERFACE)
add_library(tarvendo::third_party ALIAS tarvendo_third_party)
target_include_directories(tarvendo_third_party SYSTEM INTERFACE ${TARVENDO_DEPS_PREFIX}/include)
target_compile_definitions(tarvendo_third_party INTERFACE
  CURL_STATICLIB NGHTTP2_STATICLIB SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL SPDLOG_WCHAR_TO_UTF8_SUPPORT)

function(tarvendo_static_library out name)
  foreach(dir ${TARVENDO_DEPS_PREFIX}/lib /usr/x86_64-w64-mingw32/lib)
    if(EXISTS ${dir}/lib${name}.a)
      set(${out} ${dir}/lib${name}.a PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "lib${name}.a is missing from ${TARVENDO_DEPS_PREFIX}/lib")
endfunction()

foreach(lib spdlog fmt curl nghttp2 ssl crypto brotlidec brotlicommon z sodium)
  tarvendo_static_library(path ${lib})
  target_link_libraries(tarvendo_third_party INTERFACE ${path})
endforeach()
target_link_libraries(tarvendo_third_party INTERFACE ws2_32 crypt32 bcrypt)

tarvendo_static_library(TARVENDO_LIB_gtest gtest)
tarvendo_static_library(TARVENDO_LIB_gmock gmock)
