#pragma once
// The log file's sink. spdlog's own file sink takes a narrow file name in this
// build, which cannot name a temporary folder outside the ANSI code page, and
// it follows whatever link lies at the file's place, so this one opens the
// wide path itself, as itself.

#include "platform/unique_resource.hpp"

#include <spdlog/sinks/base_sink.h>

#include <filesystem>
#include <memory>
#include <mutex>

namespace quen::um::executables::updater {

class log_file_sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Creates the missing folders from below `base` (the temporary folder)
    // down to the file and opens the file for appending, shared for reading
    // and writing with other processes; up to 5 attempts, 10 ms apart. The
    // folder is the user's, while the updater may run elevated: a junction or
    // symbolic link at any folder below `base` or at the file, or a file with
    // a second name, is refused rather than written through. Gives null when
    // the file cannot be opened.
    static std::shared_ptr<log_file_sink> open(const std::filesystem::path& path, const std::filesystem::path& base);

    log_file_sink(const log_file_sink&) = delete;
    log_file_sink& operator=(const log_file_sink&) = delete;

protected:
    void sink_it_(const spdlog::details::log_msg& message) override;
    // Every line is handed to the system as it is written: nothing to flush.
    void flush_() override {}

private:
    log_file_sink(std::filesystem::path path, unique_hfile file) : path_(std::move(path)), file_(std::move(file)) {}

    std::filesystem::path path_;
    unique_hfile file_;
};

} // namespace quen::um::executables::updater
