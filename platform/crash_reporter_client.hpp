#pragma once
// Stands in for the crash library's client object, which this build does not
// have yet. Start-up owns one for its whole run, so the client's lifetime is
// already where the real one will live.

namespace quen::um::executables::updater {

class crash_reporter_client {
public:
    crash_reporter_client() = default;
    crash_reporter_client(const crash_reporter_client&) = delete;
    crash_reporter_client& operator=(const crash_reporter_client&) = delete;
};

} // namespace quen::um::executables::updater
