#pragma once
// The client side of out-of-process crash reporting. The client starts a
// handler process, hands it what it needs to read this process from outside,
// and installs an unhandled-exception filter. On a crash the filter tells the
// handler, which writes a minidump of this process into the report database
// and uploads it; the filter waits for the dump and then ends the process.
//
// One client per process starts a handler. The client stays connected for
// as long as the object lives, restarting a handler that dies when asked to.

#include "crash_reporting/report_database.hpp"

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quen::um::executables::updater::crash_reporting {

class crash_reporter_client {
public:
    crash_reporter_client();
    ~crash_reporter_client();
    crash_reporter_client(const crash_reporter_client&) = delete;
    crash_reporter_client& operator=(const crash_reporter_client&) = delete;

    // False when the handler cannot be started: a second start, attachments
    // (this layer carries none), an elevated process with a handler that
    // others may replace, or (when not asynchronous) a handler that does not
    // come up. With an asynchronous start the handler is started on a thread
    // of the client's own and wait_for_handler_start gives the outcome.
    // Every failure is logged through the layer's log messages.
    bool start_handler(const std::filesystem::path& handler, const std::filesystem::path& database,
                       const std::filesystem::path& metrics, const std::string& url,
                       const annotation_map& annotations, const std::vector<std::string>& arguments,
                       bool restartable, bool asynchronous_start,
                       const std::vector<std::filesystem::path>& attachments);

    // True once the first handler has attached itself to this process; false
    // when it could not be started, ended first, or the time ran out.
    bool wait_for_handler_start(DWORD timeout_ms);

    // The running handler's process id; 0 when none runs.
    DWORD handler_process_id() const noexcept;

    // Opaque; the exception filter reaches it without the object.
    struct state;

private:
    std::unique_ptr<state> state_;
};

} // namespace quen::um::executables::updater::crash_reporting
