#pragma once
// A plain HTTP server on 127.0.0.1, on a port the system picks, that answers
// every request with status 200 and one fixed body: the update server of a
// test. A reply can be held back until the test releases it.

#include <winsock2.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

namespace quen::um::executables::updater::test_support {

class local_update_server {
public:
    explicit local_update_server(std::string body, bool hold_replies = false);
    ~local_update_server();
    local_update_server(const local_update_server&) = delete;
    local_update_server& operator=(const local_update_server&) = delete;

    // "http://127.0.0.1:<port>"; empty when the server could not listen.
    std::string base_url() const;
    int requests() const { return requests_.load(); }
    // Lets held replies (and every later one) go out.
    void release();
    // Waits until a request has arrived; false after the time-out.
    bool wait_for_request(DWORD timeout_ms) const;

private:
    void serve();

    std::string body_;
    SOCKET listener_ = INVALID_SOCKET;
    unsigned short port_ = 0;
    HANDLE released_ = nullptr;
    HANDLE requested_ = nullptr;
    std::atomic<int> requests_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// One TAR entry as the update server sends it: a ustar header with the name
// and the octal size, the data, and padding to 512 bytes.
std::string tar_entry(std::string_view name, std::string_view data);
// The end of an archive: one zero block.
std::string tar_end();

} // namespace quen::um::executables::updater::test_support
