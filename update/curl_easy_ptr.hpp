#pragma once

#include <curl/curl.h>

#include <memory>

namespace quen::um::executables::updater {

struct curl_easy_cleanup_deleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};

// Owns a libcurl easy handle; a null handle is left alone.
using curl_easy_ptr = std::unique_ptr<CURL, curl_easy_cleanup_deleter>;

} // namespace quen::um::executables::updater
