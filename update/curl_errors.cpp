/*
 * Gives the two transfer errors their messages: curl_error asks libcurl for its code's text,
 * curl_http_error formats its status once, when built.
 */
#include "update/curl_errors.hpp"

#include <fmt/format.h>

namespace quen::um::executables::updater {

const char* curl_error::what() const noexcept
{
    return curl_easy_strerror(code);
}

// The text is built here so that the noexcept what() only returns the stored buffer.
curl_http_error::curl_http_error(int status) : message(fmt::format("HTTP {}", status)) {}

const char* curl_http_error::what() const noexcept
{
    return message.c_str();
}

} // namespace quen::um::executables::updater
