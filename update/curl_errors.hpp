#pragma once
// The errors of the update transfer, the only ones that download_updates
// handles itself: a failed transfer and an HTTP error status.

#include <curl/curl.h>

#include <exception>
#include <string>

namespace quen::um::executables::updater {

struct curl_exception : std::exception {
};

class curl_error : public curl_exception {
public:
    explicit curl_error(CURLcode code) noexcept : code(code) {}
    // libcurl's text for the code.
    const char* what() const noexcept override;

    CURLcode code;
};

class curl_http_error : public curl_exception {
public:
    // "HTTP {status}"
    explicit curl_http_error(int status);
    const char* what() const noexcept override;

    std::string message;
};

} // namespace quen::um::executables::updater
