#pragma once
// The crash-reporting layer's own log messages. Its users decide where they
// go by installing a handler; without one, messages go to the debugger and a
// fatal message ends the process.

#include <cstddef>
#include <string>

namespace quen::um::executables::updater::crash_reporting {

// Levels as the layer uses them; verbose levels are negative.
enum log_severity : int {
    log_verbose = -1,
    log_info = 0,
    log_warning = 1,
    log_error = 2,
    log_error_report = 3,
    log_fatal = 4,
};

// severity, source file, line, offset of the text after the prefix, and the
// whole message (prefix and trailing line end included). True: handled, so
// the layer adds nothing of its own, not even the end of a fatal message.
using log_message_handler = bool (*)(int severity, const char* file, int line, std::size_t message_start,
                                     const std::string& message);

void set_log_message_handler(log_message_handler handler);
log_message_handler get_log_message_handler();

// Formats "[pid:tid:LEVEL:file(line)] text\n" and hands it to the handler.
void log_message(int severity, const char* file, int line, const std::string& text);

} // namespace quen::um::executables::updater::crash_reporting

#define TARVENDO_CRASH_LOG(severity, text) \
    ::quen::um::executables::updater::crash_reporting::log_message((severity), __FILE__, __LINE__, (text))
