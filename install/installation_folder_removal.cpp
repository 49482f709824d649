#include "install/installation_folder_removal.hpp"

#include "app/installation_paths.hpp"
#include "app/logger.hpp"
#include "platform/opened_folder.hpp"
#include "platform/remove_tree.hpp"
#include "platform/system_message.hpp"
#include "platform/text_encoding.hpp"

#include <windows.h>

#include <optional>
#include <system_error>

namespace quen::um::executables::updater {
namespace {

constexpr int installation_folder_attempts = 5;
constexpr DWORD pause_after_failed_attempt_ms = 1000;

std::string system_text(const std::error_code& error)
{
    if (error.category() != std::system_category()) {
        return error.message();
    }
    return system_message(static_cast<DWORD>(error.value()));
}

std::error_code system_error(DWORD code)
{
    return std::error_code(static_cast<int>(code), std::system_category());
}

// The folder as it was opened and judged on the first attempt that found it;
// no value while it has not been opened, and again once it is removed.
class judged_installation_folder {
public:
    explicit judged_installation_folder(const std::filesystem::path& derived) : derived_(derived) {}

    // One attempt; the failure that it collects instead of raising.
    std::error_code remove()
    {
        if (!opened_) {
            opened_ = opened_folder::open(derived_, DELETE);
            if (!opened_) {
                const DWORD code = GetLastError();
                const bool absent = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
                return absent ? std::error_code() : system_error(code);
            }
            require_judged_installation_folder(*opened_, derived_);
        }
        // Wine deletes through a handle by the name it was opened under: a
        // folder renamed away and replaced since would send the removal to
        // whatever the name reaches now.
        if (!opened_->still_in_place()) {
            return system_error(ERROR_CANT_ACCESS_FILE);
        }
        try {
            // A second name of a file elsewhere: Wine carries the deletion
            // out by this name at the last close, which a program of the
            // user can hold off until the folder's place leads elsewhere.
            remove_tree(*opened_, [](const std::filesystem::path& entry) {
                get_logger(purge_logger_name)->warn("Not removing {}: it has another name", to_utf8(entry.native()));
            });
        } catch (const std::filesystem::filesystem_error& failure) {
            return failure.code();
        }
        // Marked for deletion, unless it keeps a file passed over: it goes
        // with this last handle.
        opened_.reset();
        return {};
    }

private:
    std::filesystem::path derived_;
    std::optional<opened_folder> opened_;
};

} // namespace

void remove_installation_folder(const std::filesystem::path& derived, const std::function<void()>& pause)
{
    judged_installation_folder folder(derived);
    for (int attempt = 1;; ++attempt) {
        const auto error = folder.remove();
        if (!error) {
            return;
        }
        pause();
        get_logger(purge_logger_name)->error("Failed to remove files from installation path: {}", system_text(error));
        if (attempt == installation_folder_attempts) {
            throw std::filesystem::filesystem_error("remove_all", error);
        }
    }
}

void remove_installation_folder(const std::filesystem::path& derived)
{
    remove_installation_folder(derived, [] { Sleep(pause_after_failed_attempt_ms); });
}

} // namespace quen::um::executables::updater
