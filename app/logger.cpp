#include "app/logger.hpp"

#include "app/installation_paths.hpp"
#include "app/log_file_sink.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <optional>
#include <vector>

namespace quen::um::executables::updater {
namespace {

std::shared_ptr<spdlog::logger> make_logger(const std::string& name, const std::vector<spdlog::sink_ptr>& sinks)
{
    auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::warn);
    logger->flush_on(spdlog::level::trace);
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%d.%m.%C %T] [%P:%t] [Release] [%n] %^%l%$: %v", spdlog::pattern_time_type::local, "\r\n"));
    return logger;
}

} // namespace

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

    const std::lock_guard lock(logger_creation_mutex);
    if (auto existing = spdlog::get(name)) {
        return existing; // another thread created it while we waited
    }
    // Plain state under the mutex instead of a once-flag: a failed attempt
    // leaves nothing set, and the next call simply tries again.
    if (log_sinks.empty()) {
        try {
            if (!log_file_path) {
                log_file_path = compute_log_file_path();
            }
            if (auto sink = log_file_sink::open(*log_file_path, get_temp_folder())) {
                log_sinks.push_back(std::move(sink));
            }
        } catch (const std::exception&) {
            // No temporary folder, or one that an elevated process refuses:
            // handled below like a file that cannot be opened.
        }
    }
    if (log_sinks.empty()) {
        // A log file that cannot be set up must not stop the run nor the
        // fatal-error dialog: this logger writes nowhere and is not
        // registered, so a later call tries the file again.
        return make_logger(name, log_sinks);
    }

    // Configured before registering, so no thread ever sees the library's defaults.
    auto logger = make_logger(name, log_sinks);
    spdlog::register_logger(logger);
    return logger;
}

} // namespace quen::um::executables::updater
