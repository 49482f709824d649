#include "app/log_file_sink.hpp"

#include "platform/text_encoding.hpp"

#include <windows.h>

#include <share.h>

#include <cerrno>
#include <system_error>

namespace quen::um::executables::updater {
namespace {

constexpr int open_attempts = 5;
constexpr DWORD pause_between_attempts_ms = 10;

std::FILE* open_for_appending(const std::filesystem::path& path)
{
    for (int attempt = 1;; ++attempt) {
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
        // "b": the lines carry their own CR LF.
        if (std::FILE* file = _wfsopen(path.c_str(), L"ab", _SH_DENYNO)) {
            return file;
        }
        if (attempt == open_attempts) {
            return nullptr;
        }
        Sleep(pause_between_attempts_ms);
    }
}

std::string name_for_messages(const std::filesystem::path& path)
{
    return to_utf8(path.native());
}

} // namespace

std::shared_ptr<log_file_sink> log_file_sink::open(const std::filesystem::path& path)
{
    std::FILE* file = open_for_appending(path);
    if (file == nullptr) {
        return nullptr;
    }
    return std::shared_ptr<log_file_sink>(new log_file_sink(path, file));
}

log_file_sink::~log_file_sink()
{
    std::fclose(file_);
}

void log_file_sink::sink_it_(const spdlog::details::log_msg& message)
{
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    if (std::fwrite(formatted.data(), 1, formatted.size(), file_) != formatted.size()) {
        // The logger catches this: a log call never raises to its caller.
        throw spdlog::spdlog_ex("Failed writing to file " + name_for_messages(path_), errno);
    }
}

void log_file_sink::flush_()
{
    if (std::fflush(file_) != 0) {
        throw spdlog::spdlog_ex("Failed flush to file " + name_for_messages(path_), errno);
    }
}

} // namespace quen::um::executables::updater
