#pragma once
// Where the update request goes and how it is secured.

#include <optional>
#include <string>
#include <string_view>

namespace quen::um::executables::updater {

struct updater_context;

struct server_settings {
    // No path and no trailing slash; the request path is appended directly.
    std::string base_url;
    // Sent after "Basic " in the "Authorization" header when not empty.
    std::string credential;
    // Verify host and peer against the system's certificate store.
    bool use_tls = true;
};

// In this order: the environment named by "--bd" (with an optional credential
// after its first ':'), the local development endpoint when the marker "local"
// exists in the installation folder and the endpoint answers 200 within the
// probe's short time-outs (never in a build without the endpoint), else the
// default update server. Raises filesystem_error "exists" when the marker's
// presence cannot be tested.
server_settings get_server_settings(const updater_context& context);
// The same with the local endpoint given: the form above passes the build's.
server_settings get_server_settings(const updater_context& context, std::string_view local_endpoint);

// The local endpoint alone, for the endpoint given: its settings when the marker
// exists and the endpoint answers the probe. An empty endpoint (the build
// setting switched off) never looks at the marker and makes no probe.
std::optional<server_settings> local_server_settings(std::string_view endpoint_url);

} // namespace quen::um::executables::updater
