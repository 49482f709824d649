#pragma once

#include <curl/curl.h>

#include <memory>

namespace quen::um::executables::updater {

struct curl_slist_free_all_deleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// Owns a libcurl header list; a null list is left alone.
using curl_slist_ptr = std::unique_ptr<curl_slist, curl_slist_free_all_deleter>;

} // namespace quen::um::executables::updater
