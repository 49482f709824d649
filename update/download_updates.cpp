#include "update/download_updates.hpp"

#include "app/installation_paths.hpp"
#include "app/logger.hpp"
#include "branding/product_names.hpp"
#include "platform/system_message.hpp"
#include "platform/text_encoding.hpp"
#include "transaction/transaction.hpp"
#include "update/curl_easy_ptr.hpp"
#include "update/curl_errors.hpp"
#include "update/curl_slist_ptr.hpp"
#include "update/installation_checksums.hpp"
#include "update/on_curl_write.hpp"
#include "update/post_install_hooks.hpp"
#include "update/request_identity.hpp"
#include "update/update_response_stream.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <windows.h>

#include <stdexcept>
#include <vector>

namespace quen::um::executables::updater {
namespace {

constexpr curl_off_t throttled_bytes_per_second = 100000;
// libcurl checks the receive cap only between its read bursts, and one burst
// reads up to 100 buffers while the socket has data: with the default 16 KiB
// buffer a reply of 1.5 MB can arrive uncapped. A small buffer keeps each
// burst to about one second's worth.
constexpr long throttled_receive_buffer_bytes = 1024;
// A half-open connection never ends by itself, and the elevated instance
// keeps its instance event set meanwhile, so every later start would do
// nothing. Less than one byte per second for a minute counts as broken.
constexpr long connect_timeout_seconds = 30;
constexpr long low_speed_limit_bytes_per_second = 1;
constexpr long low_speed_time_seconds = 60;

std::string system_message_with_code(DWORD error)
{
    return fmt::format("{} ({})", system_message(error), error);
}

void log_failure(const std::string& text)
{
    get_logger(updater_logger_name)->error("Failed to download updates: {}", text);
}

// The keys that an update's transaction writes (the install hooks): the only
// ones whose values an interrupted commit's record may name.
const std::vector<std::wstring>& keys_that_updates_write()
{
    static const std::vector<std::wstring> keys{product_key_path, uninstall_key_path};
    return keys;
}

void log_recovery(const recovery_event& event)
{
    const auto logger = get_logger(updater_logger_name);
    const std::string area = to_utf8(event.area);
    switch (event.what) {
    case recovery_event::kind::finished:
        logger->warn("Finished an interrupted commit from {}: {} files", area, event.files);
        break;
    case recovery_event::kind::refused:
        logger->error("Refused the commit record in {}: {}; removed it as a leftover", area, event.reason);
        break;
    case recovery_event::kind::removed:
        logger->warn("Removed the leftover staging folder {}", area);
        break;
    }
}

// The request itself: every transfer error leaves as a curl_exception, and
// an error of the reply's reader or of a hook leaves unchanged, after
// curl_easy_perform has returned. The transfer's objects are gone on return.
void send_update_request(const server_settings& settings, const nlohmann::json& body, int throttle,
                         update_response_stream& stream)
{
    const curl_easy_ptr easy(curl_easy_init());
    const std::string body_text = body.dump();

    curl_slist_ptr headers;
    const auto add_header = [&headers](std::string_view name, std::string_view value) {
        const std::string line = fmt::format("{}: {}", name, value);
        curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
        if (appended != nullptr) {
            (void)headers.release();
            headers.reset(appended);
        }
    };
    add_header("Content-Type", "application/json");
    if (!settings.credential.empty()) {
        add_header("Authorization", fmt::format("Basic {}", settings.credential));
    }

    curl_write_context context{easy.get(), &stream, &consume_response_chunk, nullptr};
    const std::string url = settings.base_url + "/v2/update";

    CURL* const handle = easy.get();
    if (settings.use_tls) {
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_curl_write);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &context);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body_text.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body_text.size()));
    if ((throttle & 1) != 0) {
        curl_easy_setopt(handle, CURLOPT_MAX_RECV_SPEED_LARGE, throttled_bytes_per_second);
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, throttled_receive_buffer_bytes);
    } else {
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, update_receive_buffer_bytes);
    }
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, low_speed_limit_bytes_per_second);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, low_speed_time_seconds);

    const CURLcode result = curl_easy_perform(handle);
    // The callback's own error first: a transfer that it ended reports only
    // CURLE_WRITE_ERROR, which says nothing of why.
    if (context.error) {
        std::rethrow_exception(context.error);
    }
    if (result != CURLE_OK) {
        throw curl_error(result);
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // An error reply without a body never reaches the callback.
    if (status >= 400) {
        throw curl_http_error(static_cast<int>(status));
    }
}

} // namespace

bool download_updates(const server_settings& settings, const std::string& session_id, int throttle,
                      progress_callback progress)
{
    const std::filesystem::path folder = require_target_installation_path();
    nlohmann::json body = nlohmann::json::object();
    body["s"] = session_id;
    body["p"] = get_boot_id_hash();
    body["t"] = get_registry_token();

    // A commit that an earlier run ended in the middle of is finished first:
    // the checksums must describe one whole installation, and the staged
    // files it needs must be gone from no later transaction's clean-up.
    finish_interrupted_commits(folder, keys_that_updates_write(), log_recovery);
    add_installation_checksums(folder, body, progress);
    progress(waiting, 1, 2);

    // Staged inside the installation folder, so that every move of the commit
    // is a rename, and the file transactions probed where they will be used.
    transaction update(folder);
    bool updated = false;
    update_response_stream stream{0, progress, tar_header_state{{}, &update, on_file_extracted{updated}, folder}};
    try {
        send_update_request(settings, body, throttle, stream);
    } catch (const curl_exception& e) {
        log_failure(e.what());
        return false;
    } catch (const transaction_failure& e) {
        // The transaction is abandoned on the way out, as for any failure.
        log_failure(fmt::format("the transaction failed: {}", system_message_with_code(e.error())));
        return false;
    }
    // Without a Content-Length a cut reply can end as a success, even at an
    // entry's boundary: only the archive's own end says that nothing is lost.
    if (!reached_end_of_archive(stream.state)) {
        log_failure("the reply ended before the end of the archive");
        return false;
    }
    if (!update.commit()) {
        const DWORD error = GetLastError();
        log_failure(fmt::format("the commit failed: {}", system_message_with_code(error)));
        if (const auto refused_at = update.commit_refused_at(); !refused_at.empty()) {
            get_logger(updater_logger_name)
                ->error("The commit was refused by {}: {}", to_utf8(refused_at.native()), system_message_with_code(error));
        }
        return false;
    }
    return updated;
}

} // namespace quen::um::executables::updater
