#pragma once
// The tests' own Winsock server on 127.0.0.1: it reads each request (its head
// and as much body as its Content-Length says), counts it and answers with one
// fixed reply, or holds the connection open and silent. It plays the update
// server of the launch tests, the local endpoint and a listener that never
// answers.

#include "platform/unique_resource.hpp"

#include <winsock2.h>

#include <windows.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quen::um::executables::updater::test_support {

struct loopback_options {
    // 0: a free port that the system picks. A fixed port is taken exclusively.
    unsigned short port = 0;
    // The bytes each connection gets after its request, status line and all;
    // none: the connection is held open without a word until the server ends.
    std::optional<std::string> reply;
    // Replies wait until release().
    bool hold_replies = false;
};

// A server that answers every request with 200 and this body.
loopback_options http_200(std::string_view body);

struct socket_traits {
    using pointer = SOCKET;
    static pointer invalid() noexcept { return INVALID_SOCKET; }
    static bool is_valid(pointer s) noexcept { return s != INVALID_SOCKET; }
    static void close(pointer s) noexcept { closesocket(s); }
};
using unique_socket = unique_resource<socket_traits>;

// WSAStartup and its WSACleanup, for the scope of one user.
class winsock_session {
public:
    winsock_session();
    ~winsock_session();
    winsock_session(const winsock_session&) = delete;
    winsock_session& operator=(const winsock_session&) = delete;
};

class loopback_server {
public:
    explicit loopback_server(loopback_options options);
    ~loopback_server();
    loopback_server(const loopback_server&) = delete;
    loopback_server& operator=(const loopback_server&) = delete;

    // False when the port could not be taken.
    bool listening() const noexcept { return port_ != 0; }
    unsigned short port() const noexcept { return port_; }
    // "http://127.0.0.1:<port>"; empty when not listening.
    std::string base_url() const;
    // Connections whose request has been read (or that ended before sending one).
    int requests() const noexcept { return requests_.load(); }
    // Lets held replies (and every later one) go out.
    void release();
    // Waits until a request has arrived; false after the time-out.
    bool wait_for_request(DWORD timeout_ms) const;

private:
    void serve();
    void read_request(SOCKET client) const;

    loopback_options options_;
    winsock_session winsock_;
    unique_socket listener_;
    unique_handle released_;
    unique_handle requested_;
    unsigned short port_ = 0;
    std::atomic<int> requests_{0};
    std::atomic<bool> stopping_{false};
    std::vector<unique_socket> held_;
    std::thread thread_;
};

} // namespace quen::um::executables::updater::test_support
