/*
 * Checks the lifetime of the host server through update_test_server. A started server must accept
 * connections on its port and stop once its owner is destroyed. A start that fails must raise an
 * error carrying the script's own reason rather than a time-out.
 */
#include "testing/update/update_test_server.hpp"

#include "testing/loopback_server.hpp"

#include <gtest/gtest.h>

#include <ws2tcpip.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace quen::um::executables::updater {
namespace {

// Whether something listens on the port of 127.0.0.1.
bool accepts_connections(unsigned short port)
{
    const test_support::winsock_session winsock;
    const test_support::unique_socket client{socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // A fresh socket for each probe; the result is true only when a listener accepts on 127.0.0.1.
    return connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

unsigned short port_of(const std::string& url)
{
    const std::size_t colon = url.rfind(':');
    return static_cast<unsigned short>(std::stoi(url.substr(colon + 1, url.find('/', colon) - colon - 1)));
}

TEST(HostServer, ListensOnceStartedAndNoLongerOnceItsOwnerHasEnded)
{
    std::optional<test_support::update_test_server> server(std::in_place);
    const unsigned short port = port_of(server->base_url("any"));
    EXPECT_TRUE(accepts_connections(port));
    // The destructor runs here while the port is still known, so the second probe shows whether
    // the process was stopped.
    server.reset();
    EXPECT_FALSE(accepts_connections(port)) << "the server was stopped, not left behind";
}

TEST(HostServer, AStartThatFailsRaisesWithTheServersReason)
{
    const test_support::temp_folder missing;
    // Both files sit in an empty temporary folder, so the server script cannot find its
    // certificate.
    const test_support::tls_identity absent{missing.path() / L"none.pem", missing.path() / L"none.key"};
    try {
        const test_support::update_test_server server(absent);
        FAIL() << "a server without its certificate started";
    } catch (const std::runtime_error& error) {
        const std::string what = error.what();
        EXPECT_NE(what.find("update_server.py failed"), std::string::npos) << what;
        EXPECT_NE(what.find("FileNotFoundError"), std::string::npos) << "the reason, not a time-out: " << what;
    }
}

} // namespace
} // namespace quen::um::executables::updater
