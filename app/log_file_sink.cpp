#include "app/log_file_sink.hpp"

#include "platform/text_encoding.hpp"
#include "platform/open_as_itself.hpp"

#include <windows.h>

namespace quen::um::executables::updater {
namespace {

constexpr int open_attempts = 5;
constexpr DWORD pause_between_attempts_ms = 10;

// Appending only: every write lands at the end of the file as it is then,
// also while another process appends to it.
unique_hfile open_for_appending(const std::filesystem::path& path, const std::filesystem::path& base)
{
    for (int attempt = 1;; ++attempt) {
        if (create_folders_refusing_links(base, path.parent_path())) {
            if (unique_hfile file = open_file_as_itself(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS)) {
                return file;
            }
        }
        if (GetLastError() == ERROR_CANT_ACCESS_FILE || attempt == open_attempts) {
            return {}; // a link stays a link: no attempt would change that
        }
        Sleep(pause_between_attempts_ms);
    }
}

std::string name_for_messages(const std::filesystem::path& path)
{
    return to_utf8(path.native());
}

} // namespace

std::shared_ptr<log_file_sink> log_file_sink::open(const std::filesystem::path& path,
                                                   const std::filesystem::path& base)
{
    unique_hfile file = open_for_appending(path, base);
    if (!file) {
        return nullptr;
    }
    return std::shared_ptr<log_file_sink>(new log_file_sink(path, std::move(file)));
}

void log_file_sink::sink_it_(const spdlog::details::log_msg& message)
{
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    DWORD written = 0;
    if (!WriteFile(file_.get(), formatted.data(), static_cast<DWORD>(formatted.size()), &written, nullptr) ||
        written != formatted.size()) {
        // The logger catches this: a log call never raises to its caller.
        throw spdlog::spdlog_ex("Failed writing to file " + name_for_messages(path_),
                                static_cast<int>(GetLastError()));
    }
}

} // namespace quen::um::executables::updater
