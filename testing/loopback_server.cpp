/*
 * A configurable form of the test server: loopback_options pick the port, the reply and whether
 * replies wait for a release. The serving thread polls the listener and each client every 100 ms,
 * so it sees the destructor's stopping_ without the listener being closed. With no reply set, each
 * connection is read and counted, then kept open unanswered in held_.
 */
#include "testing/loopback_server.hpp"

#include <ws2tcpip.h>

#include <cstdlib>
#include <cstring>

namespace quen::um::executables::updater::test_support {
namespace {

// The server's thread polls, so that the end never waits on a client that
// sends nothing.
bool readable_soon(SOCKET socket)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    timeval wait{0, 100 * 1000};
    // Winsock ignores the first argument; 1 means the one socket is readable, which for a listener
    // means a connection is waiting.
    return select(0, &set, nullptr, nullptr, &wait) == 1;
}

void send_all(SOCKET client, const std::string& bytes)
{
    for (std::size_t sent = 0; sent < bytes.size();) {
        const int n = send(client, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

} // namespace

loopback_options http_200(std::string_view body)
{
    // Port 0 lets the system pick one; for body "abc" the reply carries Content-Length: 3; replies
    // are not held.
    return {0,
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body),
            false};
}

// Pairs a WSAStartup with the WSACleanup of the destructor, for as long as the object lives.
winsock_session::winsock_session()
{
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
}

winsock_session::~winsock_session()
{
    WSACleanup();
}

loopback_server::loopback_server(loopback_options options)
    : options_(std::move(options)),
      released_(CreateEventW(nullptr, TRUE, options_.hold_replies ? FALSE : TRUE, nullptr)),
      requested_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    listener_.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    // Only a fixed port is made exclusive; with port 0 the system picks an unused one.
    if (options_.port != 0) {
        // A port of the build's own: another program on it must fail this
        // server rather than share the requests.
        const BOOL exclusive = TRUE;
        setsockopt(listener_.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(options_.port);
    int size = sizeof address;
    if (bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        listen(listener_.get(), 8) == 0 &&
        getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
}

loopback_server::~loopback_server()
{
    stopping_ = true;
    SetEvent(released_.get());
    // The thread sees stopping_ within one poll of 100 ms, and so does a blocked reader; setting
    // released_ first frees a thread that waits to reply.
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string loopback_server::base_url() const
{
    return port_ == 0 ? std::string() : "http://127.0.0.1:" + std::to_string(port_);
}

void loopback_server::release()
{
    SetEvent(released_.get());
}

bool loopback_server::wait_for_request(DWORD timeout_ms) const
{
    return WaitForSingleObject(requested_.get(), timeout_ms) == WAIT_OBJECT_0;
}

void loopback_server::serve()
{
    while (!stopping_) {
        if (!readable_soon(listener_.get())) {
            continue;
        }
        unique_socket client{accept(listener_.get(), nullptr, nullptr)};
        // A failed accept is skipped rather than ending the server.
        if (!client) {
            continue;
        }
        read_request(client.get());
        ++requests_;
        SetEvent(requested_.get());
        if (!options_.reply) {
            // Kept open without an answer for as long as held_ lasts, so the client sees a request
            // that never finishes.
            held_.push_back(std::move(client));
            continue;
        }
        // Held until a release or the destructor, then sent whole unless a send fails.
        WaitForSingleObject(released_.get(), INFINITE);
        send_all(client.get(), *options_.reply);
        shutdown(client.get(), SD_SEND);
    }
}

void loopback_server::read_request(SOCKET client) const
{
    std::string received;
    char buffer[4096];
    std::size_t wanted = std::string::npos;
    // Checking stopping_ here ends the read for a client that sends nothing; wanted bytes are
    // counted from the head and Content-Length as in local_update_server.
    while (!stopping_ && (wanted == std::string::npos || received.size() < wanted)) {
        if (!readable_soon(client)) {
            continue;
        }
        const int got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return;
        }
        received.append(buffer, static_cast<std::size_t>(got));
        if (wanted == std::string::npos) {
            const std::size_t head_end = received.find("\r\n\r\n");
            if (head_end == std::string::npos) {
                continue;
            }
            std::size_t length = 0;
            for (const char* name : {"Content-Length:", "content-length:"}) {
                if (const std::size_t at = received.find(name); at != std::string::npos && at < head_end) {
                    length = std::strtoul(received.c_str() + at + std::strlen(name), nullptr, 10);
                }
            }
            wanted = head_end + 4 + length;
        }
    }
}

} // namespace quen::um::executables::updater::test_support
