#pragma once
// The handler process's work: attach to the client, dump it when it
// crashes, and send what the database holds.

#include "crash_reporting/handler_command_line.hpp"

namespace quen::um::executables::updater::crash_reporting {

// Exit codes of the handler process.
enum handler_exit_code : int {
    handler_exit_normal = 0,
    handler_exit_bad_arguments = 2,
    handler_exit_no_database = 3,
    handler_exit_not_attached = 4,
};

// Runs until the client ends, then finishes its uploads.
int run_handler(const handler_options& options);

} // namespace quen::um::executables::updater::crash_reporting
