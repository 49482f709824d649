/*
 * Formats the crash-reporting layer's log lines and routes them. An installed handler may claim
 * each message; otherwise the message goes to the debugger output, and a fatal one aborts the
 * process. The handler pointer is the only shared state, and it is atomic so that it can be set
 * and read from any thread.
 */
#include "crash_reporting/log_message.hpp"

#include <windows.h>

#include <atomic>
#include <cstdlib>

namespace quen::um::executables::updater::crash_reporting {
namespace {

std::atomic<log_message_handler> installed_handler{nullptr};

const char* severity_name(int severity)
{
    switch (severity) {
    case log_info:
        return "INFO";
    case log_warning:
        return "WARNING";
    case log_error:
        return "ERROR";
    case log_error_report:
        return "ERROR_REPORT";
    case log_fatal:
        return "FATAL";
    default:
        // Any level below zero, such as -2, counts as verbose; a positive level that is not listed
        // is unknown.
        return severity < 0 ? "VERBOSE" : "UNKNOWN";
    }
}

// Keeps what follows the last slash or backslash, so src\a/b.cpp gives b.cpp, and a name with
// neither comes back whole.
const char* base_name(const char* file)
{
    const char* name = file;
    for (const char* p = file; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            name = p + 1;
        }
    }
    return name;
}

} // namespace

void set_log_message_handler(log_message_handler handler)
{
    installed_handler.store(handler);
}

log_message_handler get_log_message_handler()
{
    return installed_handler.load();
}

void log_message(int severity, const char* file, int line, const std::string& text)
{
    std::string message(1, '[');
    message.append(std::to_string(GetCurrentProcessId())).append(":");
    message.append(std::to_string(GetCurrentThreadId())).append(":");
    message.append(severity_name(severity)).append(":").append(base_name(file));
    message.append("(").append(std::to_string(line)).append(")] ");
    // The offset of the caller's text, so a handler can drop the prefix; for the prefix
    // "[12:34:INFO:a.cpp(5)] " it is 22.
    const std::size_t message_start = message.size();
    message += text;
    message += '\n';

    // The pointer is loaded once for this message. A handler that returns true also keeps a fatal
    // message from aborting.
    if (const log_message_handler handler = installed_handler.load();
        handler != nullptr && handler(severity, file, line, message_start, message)) {
        return;
    }
    OutputDebugStringA(message.c_str());
    if (severity >= log_fatal) {
        // A fatal condition nobody took charge of: stop here rather than run on
        // in a state the layer has declared broken.
        std::abort();
    }
}

} // namespace quen::um::executables::updater::crash_reporting
