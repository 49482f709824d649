#pragma once
// A real HTTPS server on 127.0.0.1 for upload tests: the host's python3 runs
// testing/upload_server.py, which makes its own certificate authority; the
// fixture trusts that authority in this Wine prefix's current-user root
// store, so the program under test verifies the server as it would any.

#include "testing/child_process.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quen::um::executables::updater::test_support {

struct received_upload {
    std::string path;
    std::map<std::string, std::string> fields;
    // part name -> file bytes
    std::map<std::string, std::string> files;
};

class https_upload_server {
public:
    // host_name must resolve to 127.0.0.1 ("updater.localhost" does, inside
    // libcurl). The server's files live in folder.
    https_upload_server(const std::filesystem::path& folder, const std::string& host_name);
    ~https_upload_server();
    https_upload_server(const https_upload_server&) = delete;
    https_upload_server& operator=(const https_upload_server&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    std::vector<received_upload> uploads() const;

private:
    std::filesystem::path folder_;
    std::optional<child_process> process_;
    std::uint16_t port_ = 0;
};

// Adds the DER certificate to the current user's root store.
void trust_root_certificate(const std::string& der);

} // namespace quen::um::executables::updater::test_support
