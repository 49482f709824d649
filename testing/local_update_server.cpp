/*
 * One background thread accepts connections one at a time. For each it reads the request, counts
 * it, signals requested_, waits on released_ and sends the fixed reply before closing. The
 * constructor starts that thread only when bind, listen and getsockname all succeed. The
 * destructor sets stopping_, frees any held reply and closes the listener to end a blocking
 * accept, then joins before the events are closed.
 */
#include "testing/local_update_server.hpp"

#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>

namespace quen::um::executables::updater::test_support {
namespace {

// Reads the request's head and as much body as its Content-Length says.
void read_request(SOCKET client)
{
    std::string received;
    char buffer[4096];
    std::size_t wanted = std::string::npos;
    // With the head ending at offset 100 and Content-Length: 20, wanted becomes 100 + 4 + 20 = 124
    // bytes; a closed or failed connection returns early with whatever came.
    while (wanted == std::string::npos || received.size() < wanted) {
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
            // Only these two spellings are looked for; without either, length stays 0 and the head
            // alone is awaited.
            for (const char* name : {"Content-Length:", "content-length:"}) {
                if (const std::size_t at = received.find(name); at != std::string::npos && at < head_end) {
                    length = std::strtoul(received.c_str() + at + std::strlen(name), nullptr, 10);
                }
            }
            wanted = head_end + 4 + length;
        }
    }
}

} // namespace

local_update_server::local_update_server(std::string body, bool hold_replies) : body_(std::move(body))
{
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    // Both events are manual-reset and never reset. Once released, every later reply goes out at
    // once, and once a request has come, wait_for_request keeps returning true.
    released_ = CreateEventW(nullptr, TRUE, hold_replies ? FALSE : TRUE, nullptr);
    requested_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0; // the system picks a free one
    int size = sizeof address;
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        listen(listener_, 8) == 0 && getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
}

local_update_server::~local_update_server()
{
    stopping_ = true;
    SetEvent(released_);
    closesocket(listener_);
    if (thread_.joinable()) {
        thread_.join();
    }
    CloseHandle(released_);
    CloseHandle(requested_);
    WSACleanup();
}

std::string local_update_server::base_url() const
{
    return port_ == 0 ? std::string() : "http://127.0.0.1:" + std::to_string(port_);
}

void local_update_server::release()
{
    SetEvent(released_);
}

bool local_update_server::wait_for_request(DWORD timeout_ms) const
{
    return WaitForSingleObject(requested_, timeout_ms) == WAIT_OBJECT_0;
}

void local_update_server::serve()
{
    while (!stopping_) {
        const SOCKET client = accept(listener_, nullptr, nullptr);
        if (client == INVALID_SOCKET) {
            return;
        }
        read_request(client);
        // The request is counted even when reading it ended early.
        ++requests_;
        SetEvent(requested_);
        WaitForSingleObject(released_, INFINITE);
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
            std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
        std::size_t sent = 0;
        while (sent < reply.size()) {
            const int n = send(client, reply.data() + sent, static_cast<int>(reply.size() - sent), 0);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        // Connection: close and the send shutdown let the client read the body to its end.
        shutdown(client, SD_SEND);
        closesocket(client);
    }
}

std::string tar_entry(std::string_view name, std::string_view data)
{
    std::string header(512, '\0');
    std::memcpy(header.data(), name.data(), name.size() < 100 ? name.size() : 100);
    char size[12];
    // Eleven octal digits plus the buffer's terminator, so 1000 bytes give 00000001750; the
    // twelfth byte of the field at 124 stays zero.
    std::snprintf(size, sizeof size, "%011llo", static_cast<unsigned long long>(data.size()));
    std::memcpy(header.data() + 124, size, 11);
    std::memcpy(header.data() + 257, "ustar", 5);
    // Type '0', a regular file.
    header[156] = '0';
    std::string entry = header + std::string(data);
    // Pads to a whole block: 1000 bytes of data get 24 zero bytes, 1536 in all with the header,
    // while a multiple of 512 gets none.
    entry.append((512 - data.size() % 512) % 512, '\0');
    return entry;
}

std::string tar_end()
{
    return std::string(512, '\0');
}

} // namespace quen::um::executables::updater::test_support
