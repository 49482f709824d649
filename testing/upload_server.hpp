#pragma once
// A real HTTPS server on 127.0.0.1 for upload tests: the host's python3 runs
// testing/upload_server.py with a certificate for the test's host name from a
// fresh test authority, which this Wine prefix trusts, so the program under
// test verifies the server as it would any.

#include "testing/host_server.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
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
    // libcurl). The server's files, its certificates among them, live in folder.
    https_upload_server(const std::filesystem::path& folder, const std::string& host_name);

    std::uint16_t port() const noexcept { return server_.port(); }
    std::vector<received_upload> uploads() const;

private:
    std::filesystem::path folder_;
    host_server server_;
};

} // namespace quen::um::executables::updater::test_support
