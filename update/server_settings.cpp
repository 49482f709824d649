#include "update/server_settings.hpp"

#include "update/curl_easy_ptr.hpp"

#include "app/build_settings.hpp"
#include "app/command_line.hpp"
#include "app/installation_paths.hpp"
#include "app/updater_context.hpp"
#include "platform/entry_exists.hpp"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

namespace quen::um::executables::updater {
namespace {

server_settings default_settings()
{
    return {std::string(default_update_base_url), {}, true};
}

bool is_environment_name(const std::string& name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

server_settings environment_settings(const std::string& value)
{
    server_settings settings = default_settings();
    if (value.empty()) {
        return settings;
    }
    std::string name = value;
    if (const auto colon = value.find(':'); colon != std::string::npos) {
        name = value.substr(0, colon);
        settings.credential = value.substr(colon + 1);
    }
    // Only a plain host label may stand in front of the domain: anything else
    // ('?', '#', '@', '\' and the like) could move the request, with the
    // credential, to another host, so such a name is ignored.
    if (is_environment_name(name)) {
        settings.base_url = "https://" + name + std::string(environment_domain_suffix);
    }
    return settings;
}

// The reply's body is not needed. Left to the library's default it would go
// to standard output, which a GUI process does not have: the write would fail
// and a server answering 200 with a body would count as absent.
std::size_t discard_body(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
}

// Plain GET with the library's defaults: no time-out, no redirects followed.
bool local_endpoint_answers()
{
    long status = 0;
    CURLcode result = CURLE_FAILED_INIT;
    {
        const curl_easy_ptr easy(curl_easy_init());
        const std::string url(local_endpoint_url);
        curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &discard_body);
        result = curl_easy_perform(easy.get());
        if (result == CURLE_OK) {
            curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        }
    }
    return result == CURLE_OK && status == 200;
}

} // namespace

server_settings get_server_settings(const updater_context& context)
{
    const auto arguments = narrow_command_line_arguments(context.command_line);
    const auto switch_position = std::find(arguments.begin(), arguments.end(), "--bd");
    if (switch_position != arguments.end() && std::next(switch_position) != arguments.end()) {
        return environment_settings(*std::next(switch_position));
    }

    const auto marker = get_local_marker_path();
    if (marker && entry_exists(*marker) && local_endpoint_answers()) {
        return {std::string(local_endpoint_url), {}, false};
    }
    return default_settings();
}

} // namespace quen::um::executables::updater
