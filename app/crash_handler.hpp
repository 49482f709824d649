#pragma once
// Start of the out-of-process crash handler, carried inside the program as
// resource "EXE" 102 and written beside the executable when it is missing.

#include "branding/product_names.hpp"
#include "platform/crash_reporter_client.hpp"

#include <windows.h>

#include <filesystem>
#include <string_view>

namespace quen::um::executables::updater {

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

// "tarvendo-crash-handler.exe" in the running executable's folder.
std::filesystem::path crash_handler_path();

} // namespace quen::um::executables::updater
