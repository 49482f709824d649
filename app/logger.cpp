#include "app/logger.hpp"

#include "app/installation_paths.hpp"
#include "platform/text_encoding.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <optional>
#include <vector>

namespace quen::um::executables::updater {

std::filesystem::path compute_log_file_path()
{
    return get_product_temp_path() / log_folder_name / log_file_name;
}

std::shared_ptr<spdlog::logger> get_logger(const std::string& name)
{
    if (auto existing = spdlog::get(name)) {
        return existing;
    }

    static std::mutex logger_creation_mutex;
    static std::optional<std::filesystem::path> log_file_path;
    static std::vector<spdlog::sink_ptr> log_sinks;
    static std::once_flag sink_created;

    const std::lock_guard lock(logger_creation_mutex);
    if (auto existing = spdlog::get(name)) {
        return existing; // another thread created it while we waited
    }
    if (!log_file_path) {
        log_file_path = compute_log_file_path();
    }
    // A throw inside leaves the flag unset, so the next call tries again.
    std::call_once(sink_created, [] {
        const std::string file_name = to_file_system_narrow(log_file_path->wstring());
        // Append mode; the sink creates the missing folders and opens the
        // file shared for reading and writing by other processes.
        log_sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(file_name, false));
    });

    auto logger = std::make_shared<spdlog::logger>(name, log_sinks.begin(), log_sinks.end());
    // Set before registering, so no thread ever sees the library's defaults.
    logger->set_level(spdlog::level::warn);
    logger->flush_on(spdlog::level::trace);
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%d.%m.%C %T] [%P:%t] [Release] [%n] %^%l%$: %v", spdlog::pattern_time_type::local, "\r\n"));
    spdlog::register_logger(logger);
    return logger;
}

} // namespace quen::um::executables::updater
