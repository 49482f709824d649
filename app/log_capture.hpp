/*
 * Attaches an extra spdlog sink to a named logger for the capture's lifetime and records each
 * message it accepts as text a test can read back. The constructor adds the sink and the
 * destructor removes it, so only lines written in between are caught. Only messages that pass the
 * logger's own level reach the sink.
 */
#pragma once
// Collects what a named logger writes while it lives, next to the log file.

#include "app/logger.hpp"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quen::um::executables::updater::test_support {

class log_capture {
public:
    explicit log_capture(const std::string& logger_name) : logger_(get_logger(logger_name))
    {
        logger_->sinks().push_back(sink_);
    }
    ~log_capture()
    {
        auto& sinks = logger_->sinks();
        // Erase-remove by pointer equality leaves the logger's other sinks, such as the log file,
        // in place.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    // "level: message" for each line.
    std::vector<std::string> lines() const { return sink_->lines(); }

private:
    class sink final : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<std::string> lines()
        {
            const std::lock_guard lock(mutex_);
            return lines_;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& message) override
        {
            const auto level = spdlog::level::to_string_view(message.level);
            // Only the level name and the raw payload are kept; the logger's pattern with time,
            // process and name is not applied here.
            lines_.push_back(std::string(level.data(), level.size()) + ": " +
                             std::string(message.payload.data(), message.payload.size()));
        }
        void flush_() override {}

    private:
        std::vector<std::string> lines_;
    };

    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<sink> sink_ = std::make_shared<sink>();
};

} // namespace quen::um::executables::updater::test_support
