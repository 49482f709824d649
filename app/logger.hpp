#pragma once
// Named loggers that all write into one shared log file in the temporary
// folder.

#include <spdlog/logger.h>

#include <filesystem>
#include <memory>
#include <string>

namespace quen::um::executables::updater {

// The loggers' names. Each one is written into every line of the log file,
// where support reads them, so they keep their values.
inline constexpr const char* updater_logger_name = "updater-executable";
inline constexpr const char* crash_handler_logger_name = "crash_handler";
inline constexpr const char* purge_logger_name = "purge";
inline constexpr const char* unprotected_logger_name = "unprotected";

// Returns the logger of that name, creating it (and on the first call the log
// file) on first use. Safe from any thread; raises nothing of its own. While
// the log file cannot be set up (no temporary folder, a file that cannot be
// opened) it gives a logger that writes nowhere, and the next call tries the
// file again.
std::shared_ptr<spdlog::logger> get_logger(const std::string& name);

// %TEMP%\Tarvendo\logs\tarvendo-anti-cheat.txt; raises filesystem_error
// "temp_directory_path" when the temporary folder cannot be determined.
std::filesystem::path compute_log_file_path();

} // namespace quen::um::executables::updater
