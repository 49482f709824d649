#include "update/server_settings.hpp"

#include "update/local_endpoint_probe.hpp"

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

} // namespace

std::optional<server_settings> local_server_settings(std::string_view endpoint_url)
{
    // A build without the endpoint has no local endpoint at all: whatever lies in
    // the installation folder, nothing on this machine can steer it.
    if (endpoint_url.empty()) {
        return std::nullopt;
    }
    const auto marker = get_local_marker_path();
    const std::string url(endpoint_url);
    if (marker && entry_exists(*marker) && local_endpoint_answers(url)) {
        return server_settings{url, {}, false};
    }
    return std::nullopt;
}

server_settings get_server_settings(const updater_context& context)
{
    return get_server_settings(context, local_endpoint_url);
}

server_settings get_server_settings(const updater_context& context, std::string_view local_endpoint)
{
    const auto arguments = narrow_command_line_arguments(context.command_line);
    const auto switch_position = std::find(arguments.begin(), arguments.end(), "--bd");
    if (switch_position != arguments.end() && std::next(switch_position) != arguments.end()) {
        return environment_settings(*std::next(switch_position));
    }

    if (auto local = local_server_settings(local_endpoint)) {
        return *std::move(local);
    }
    return default_settings();
}

} // namespace quen::um::executables::updater
