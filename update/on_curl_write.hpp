#pragma once
// libcurl's write callback of the update request.

#include <curl/curl.h>

#include <cstdint>
#include <exception>
#include <span>

namespace quen::um::executables::updater {

using response_sink = std::size_t (*)(void* sink_context, std::span<const char> chunk, std::int64_t content_length);

struct curl_write_context {
    CURL* easy = nullptr; // borrowed
    void* sink_context = nullptr;
    response_sink sink = nullptr;
    // An error of the callback or of the sink, held until curl_easy_perform
    // has returned: no C++ exception may unwind through libcurl's C frames.
    std::exception_ptr error;
};

// Hands the chunk to the sink unless the status is 400 or more, in which case
// it holds curl_http_error instead. Any error ends the transfer (the callback
// then returns less than it was given) and waits in the context's `error`.
std::size_t on_curl_write(char* data, std::size_t item_size, std::size_t item_count, void* context) noexcept;

} // namespace quen::um::executables::updater
