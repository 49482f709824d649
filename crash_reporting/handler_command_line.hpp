#pragma once
// The command line by which a client starts its handler process, built on one
// side and read on the other.

#include "crash_reporting/report_database.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quen::um::executables::updater::crash_reporting {

// Handle values as inherited by the handler, and the address of the client's
// crash_request.
struct handler_connection {
    std::uint64_t client_process = 0;
    std::uint64_t crash_event = 0;
    std::uint64_t dump_done_event = 0;
    std::uint64_t started_event = 0;
    std::uint64_t crash_request_address = 0;
};

struct handler_options {
    std::filesystem::path database;
    std::filesystem::path metrics;
    std::string url;
    annotation_map annotations;
    // The caller's own arguments, passed on as they are ("--no-rate-limit").
    std::vector<std::string> arguments;
    handler_connection connection;
};

inline constexpr const char* no_rate_limit_argument = "--no-rate-limit";

// One argument quoted so that the platform's command-line splitting gives it
// back unchanged.
std::wstring quote_argument(std::wstring_view argument);

std::wstring build_handler_command_line(const std::filesystem::path& handler, const handler_options& options);

// From the arguments after the program's own path; no options when one is
// malformed or the database or the connection is missing.
std::optional<handler_options> parse_handler_arguments(const std::vector<std::wstring>& arguments);

} // namespace quen::um::executables::updater::crash_reporting
