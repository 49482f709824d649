#pragma once
// Start of the out-of-process crash handler, carried inside the program as
// resource "EXE" 102 and written beside the executable when it is missing.

#include "branding/product_names.hpp"
#include "crash_reporting/crash_reporter_client.hpp"

#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quen::um::executables::updater {

using crash_reporting::crash_reporter_client;

// The result of initialize_crash_handler; start-up only logs it.
enum crash_handler_status : int {
    crash_handler_started = 0,
    crash_handler_no_database = 1,
    crash_handler_no_settings = 2,
    crash_handler_start_failed = 3,
    crash_handler_wait_failed = 4,
    crash_handler_extraction_failed = 5,
    crash_handler_no_temp_directory = 6,
};

inline constexpr WORD crash_handler_resource_id = 102;
inline constexpr const wchar_t* crash_handler_resource_type = L"EXE";

// Raises filesystem_error "exists" only when the handler's presence cannot be
// determined; every other failure is a status.
int initialize_crash_handler(HINSTANCE module, crash_reporter_client& client, std::string_view database_name);

// The same with the crash-collection host given instead of the built-in one.
int initialize_crash_handler(HINSTANCE module, crash_reporter_client& client, std::string_view database_name,
                             std::string_view collection_host);

// "tarvendo-crash-handler.exe" in the running executable's folder; none when
// the executable's path does not fit the 260-character buffer (the folder
// would then be a cut one).
std::optional<std::filesystem::path> crash_handler_path();

// The "guid" annotation: lower-case hexadecimal without braces, all zeros
// when the GUID could not be made.
std::string format_guid_annotation(HRESULT creation, const GUID& guid);

// The crash library's log hook: warnings, errors and fatal messages go to
// the logger "crash_handler"; the library adds nothing of its own and does
// not end the process after a fatal one.
bool crash_handler_log_message(int severity, const char* file, int line, std::size_t message_start,
                               const std::string& message);

} // namespace quen::um::executables::updater
