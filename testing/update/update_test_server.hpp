#pragma once
// The tests' update server (testing/update_server.py) on 127.0.0.1, run by
// the host's python3, with scripted replies per scenario.

#include "testing/host_server.hpp"
#include "testing/temp_folder.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace quen::um::executables::updater::test_support {

class update_test_server {
public:
    // Over TLS with this identity when given.
    explicit update_test_server(const std::optional<tls_identity>& tls = std::nullopt);

    // The base URL whose requests the scenario answers.
    std::string base_url(const std::string& scenario) const;
    void set_scenario(const std::string& scenario, const nlohmann::json& spec) const;
    // Lets a reply that pauses (its "pause_after") send the rest.
    void resume(const std::string& scenario) const;
    // The last request of the scenario: {"path", "headers": [[name, value]...], "body"}.
    nlohmann::json request(const std::string& scenario) const;

private:
    temp_folder root_;
    host_server server_;
};

// The bytes of a reply body made by the server's own archive builder
// (Python's tarfile or GNU tar), for feeding the reader directly.
std::string make_reply_body(const nlohmann::json& parts);

// The bytes that the server's "pattern" part and archive entries carry.
std::string test_pattern(std::size_t size, int seed);

} // namespace quen::um::executables::updater::test_support
