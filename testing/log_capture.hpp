/*
 * Adds a ring-buffer sink to the given logger's sink list on construction and takes it out on
 * destruction. Readings therefore see only what was logged in between, up to the last 1000 lines.
 */
#pragma once
// Collects what one logger writes while the scope lasts, beside its own sinks.

#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace quen::um::executables::updater::test_support {

class log_capture {
public:
    explicit log_capture(std::shared_ptr<spdlog::logger> logger)
        : logger_(std::move(logger)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000))
    {
        // Level name, then the message, as in "info: started".
        sink_->set_pattern("%l: %v");
        logger_->sinks().push_back(sink_);
    }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;
    ~log_capture()
    {
        auto& sinks = logger_->sinks();
        // Removes this sink only, found by pointer, and leaves any sinks that others added.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }

    // Each line as "<level>: <message>".
    std::vector<std::string> lines() const
    {
        auto all = sink_->last_formatted();
        for (auto& line : all) {
            // The formatter ends each line with a newline, which tests then need not match.
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                line.pop_back();
            }
        }
        return all;
    }

    std::size_t count_starting_with(const std::string& prefix) const
    {
        const auto all = lines();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& line) {
            // True only when the line starts with prefix.
            return line.rfind(prefix, 0) == 0;
        }));
    }

private:
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

} // namespace quen::um::executables::updater::test_support
