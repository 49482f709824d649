#pragma once
// The log file's sink. spdlog's own file sink takes a narrow file name in this
// build, which cannot name a temporary folder outside the ANSI code page, so
// this one opens the wide path itself.

#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

namespace quen::um::executables::updater {

class log_file_sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Creates the missing folders and opens the file for appending, shared
    // for reading and writing with other processes; up to 5 attempts, 10 ms
    // apart. Gives null when the file cannot be opened.
    static std::shared_ptr<log_file_sink> open(const std::filesystem::path& path);

    ~log_file_sink() override;
    log_file_sink(const log_file_sink&) = delete;
    log_file_sink& operator=(const log_file_sink&) = delete;

protected:
    void sink_it_(const spdlog::details::log_msg& message) override;
    void flush_() override;

private:
    log_file_sink(std::filesystem::path path, std::FILE* file) : path_(std::move(path)), file_(file) {}

    std::filesystem::path path_;
    std::FILE* file_;
};

} // namespace quen::um::executables::updater
