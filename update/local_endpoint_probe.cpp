#include "update/local_endpoint_probe.hpp"

#include "update/curl_easy_ptr.hpp"

namespace quen::um::executables::updater {
namespace {

// The reply's body is not needed. Left to the library's default it would go
// to standard output, which a GUI process does not have: the write would fail
// and a server answering 200 with a body would count as absent.
std::size_t discard_body(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
}

} // namespace

bool local_endpoint_answers(const std::string& url)
{
    const curl_easy_ptr easy(curl_easy_init());
    if (!easy) {
        return false;
    }
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &discard_body);
    curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(local_probe_connect_timeout.count()));
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(local_probe_total_timeout.count()));
    if (curl_easy_perform(easy.get()) != CURLE_OK) {
        return false;
    }
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    return status == 200;
}

} // namespace quen::um::executables::updater
