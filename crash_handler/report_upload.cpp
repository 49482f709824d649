/*
 * Sends one crash report to the collection service as a single multipart POST through libcurl.
 * Each annotation becomes a form field and the minidump becomes a file part. Success means a
 * completed transfer with a 2xx status.
 */
#include "crash_handler/report_upload.hpp"

#include "crash_reporting/log_message.hpp"

#include <curl/curl.h>

#include <memory>

namespace quen::um::executables::updater::crash_reporting {
namespace {

// The deleters free the easy handle and the form on every return path.
struct curl_easy_deleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct curl_mime_deleter {
    void operator()(curl_mime* mime) const noexcept { curl_mime_free(mime); }
};

// Consumes the server's answer: returning the full size tells libcurl every byte was handled,
// while any other value would abort the transfer.
size_t discard_answer(char*, size_t size, size_t count, void*)
{
    return size * count;
}

} // namespace

bool upload_report(const std::string& url, const annotation_map& annotations, const std::string& dump_name,
                   const std::string& dump)
{
    const std::unique_ptr<CURL, curl_easy_deleter> easy(curl_easy_init());
    if (!easy) {
        TARVENDO_CRASH_LOG(log_error, "curl_easy_init failed");
        return false;
    }
    const std::unique_ptr<curl_mime, curl_mime_deleter> form(curl_mime_init(easy.get()));
    if (!form) {
        TARVENDO_CRASH_LOG(log_error, "curl_mime_init failed");
        return false;
    }
    for (const auto& [name, value] : annotations) {
        curl_mimepart* field = curl_mime_addpart(form.get());
        curl_mime_name(field, name.c_str());
        curl_mime_data(field, value.data(), value.size());
    }
    curl_mimepart* file = curl_mime_addpart(form.get());
    curl_mime_name(file, minidump_part_name);
    curl_mime_filename(file, dump_name.c_str());
    curl_mime_type(file, "application/octet-stream");
    curl_mime_data(file, dump.data(), dump.size());

    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_MIMEPOST, form.get());
    curl_easy_setopt(easy.get(), CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &discard_answer);
    // Keeps libcurl from using signals for its timeouts.
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    // At most 30 s to connect and 300 s for the whole upload.
    curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, 300L);
    const CURLcode result = curl_easy_perform(easy.get());
    long status = 0;
    // status stays 0 when no answer arrives. A refused connection therefore fails on result, and a
    // 404 with CURLE_OK fails the range check.
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK || status < 200 || status > 299) {
        TARVENDO_CRASH_LOG(log_error, "upload failed: " + std::string(curl_easy_strerror(result)) + ", HTTP status " +
                                          std::to_string(status));
        return false;
    }
    return true;
}

} // namespace quen::um::executables::updater::crash_reporting
