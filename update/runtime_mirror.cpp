#include "update/runtime_mirror.hpp"

#include "app/logger.hpp"
#include "app/path_format.hpp"
#include "platform/entry_attributes.hpp"
#include "platform/folder_entries.hpp"
#include "platform/replace_file_whole.hpp"
#include "platform/system_message.hpp"

#include <windows.h>

#include <cstdint>
#include <string>
#include <system_error>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

constexpr int copy_attempts = 6;
constexpr DWORD pause_between_attempts_ms = 1000;

// The system's text for the code; "unknown error" when the system has none.
std::string system_message_or_unknown(DWORD code)
{
    std::string text = system_message(code);
    return text.empty() ? std::string("unknown error") : text;
}

// Times are compared in whole seconds, the resolution of the runtime
// library's file times that the mirror compared before: a copy whose time
// was set through them still counts as current.
std::uint64_t whole_seconds(std::uint64_t file_time)
{
    return file_time / 10'000'000;
}

// The copy keeps the source's last write time, which is what tells the next
// run that the copy is current. It is put in place whole or not at all: a
// copy cut short in place would carry that time too and never be made again.
void copy_with_retries(const fs::path& source, const fs::path& target)
{
    for (int attempt = 1;; ++attempt) {
        if (copy_file_whole(source, target)) {
            return;
        }
        const DWORD code = GetLastError();
        get_logger(updater_logger_name)
            ->error("Failed to copy file {} to {}: {}", source, target, system_message_or_unknown(code));
        if (attempt == copy_attempts) {
            throw fs::filesystem_error("copy_file", source, target,
                                       std::error_code(static_cast<int>(code), std::system_category()));
        }
        Sleep(pause_between_attempts_ms);
    }
}

void mirror_entry(const fs::path& entry, const fs::path& runtime)
{
    const auto source = attributes_of_listed_entry(entry);
    if (!source || source->is_folder()) {
        return;
    }
    const fs::path target = runtime / entry.filename();
    // A copy that is missing or cannot be read counts as the oldest.
    const auto copy = attributes_following_links(target);
    if (!copy || whole_seconds(copy->last_write) != whole_seconds(source->last_write)) {
        copy_with_retries(entry, target);
    }
}

} // namespace

void mirror_installation(const fs::path& installation, const fs::path& runtime)
{
    for_each_folder_entry(installation, [&runtime](const fs::path& entry) { mirror_entry(entry, runtime); });
}

} // namespace quen::um::executables::updater
