#pragma once
// A test server that the host's python3 runs beside Wine (one of the scripts
// in testing/ built on testing/host_server.py), started, waited for and
// stopped in one way: it is ready once it has written its port to
// <root>/ready, and ends on <root>/stop, writing <root>/stopped.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quen::um::executables::updater::test_support {

// A certificate and its key, as paths in the prefix.
struct tls_identity {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

class host_server {
public:
    // Starts testing/<script> with these arguments, its folder `root` (which
    // must exist and outlive the server) and, with an identity, over TLS.
    // Returns once the server listens; raises when it reports a failed start
    // or says nothing in time.
    host_server(const std::string& script, const std::vector<std::string>& arguments,
                const std::filesystem::path& root, const std::optional<tls_identity>& tls = std::nullopt);
    // Asks the server to end and waits a while for it to say so.
    ~host_server();
    host_server(const host_server&) = delete;
    host_server& operator=(const host_server&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    // "http://HOST:PORT" or "https://HOST:PORT".
    std::string origin(const std::string& host = "127.0.0.1") const;

private:
    std::filesystem::path root_;
    bool tls_;
    std::uint16_t port_ = 0;
};

} // namespace quen::um::executables::updater::test_support
