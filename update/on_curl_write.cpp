/*
 * libcurl's write callback: it checks the HTTP status before each chunk and forwards the chunk
 * with the announced length to the sink. Any exception is stored in the context and turned into an
 * end-of-transfer return.
 */
#include "update/on_curl_write.hpp"

#include "update/curl_errors.hpp"

namespace quen::um::executables::updater {
namespace {

// Any value other than the count ends the transfer; this one also for a
// count of 0.
#ifdef CURL_WRITEFUNC_ERROR
constexpr std::size_t end_transfer = CURL_WRITEFUNC_ERROR;
#else
constexpr std::size_t end_transfer = 0xFFFFFFFF;
#endif

} // namespace

// libcurl always passes an item size of 1 to a write callback, so item_count is the chunk's byte
// count.
std::size_t on_curl_write(char* data, std::size_t /*item_size*/, std::size_t item_count, void* context) noexcept
{
    auto& write = *static_cast<curl_write_context*>(context);
    try {
        long status = 0;
        // Checked on every chunk, so no byte of an error reply reaches the sink.
        curl_easy_getinfo(write.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400) {
            throw curl_http_error(static_cast<int>(status));
        }
        curl_off_t content_length = -1;
        // Stays -1 when the length is unknown, and the sink receives that -1.
        curl_easy_getinfo(write.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &content_length);
        // The sink's return goes straight back to libcurl, so any count other than item_count ends
        // the transfer.
        return write.sink(write.sink_context, std::span<const char>(data, item_count),
                          static_cast<std::int64_t>(content_length));
    } catch (...) {
        write.error = std::current_exception();
        return end_transfer;
    }
}

} // namespace quen::um::executables::updater
