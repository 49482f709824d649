#include "install/temp_relaunch.hpp"

#include "app/logger.hpp"
#include "app/path_format.hpp"
#include "install/instance_handshake.hpp"
#include "install/own_image_path.hpp"
#include "install/relaunch_folder.hpp"
#include "platform/process_start.hpp"
#include "platform/raise.hpp"
#include "platform/replace_file_whole.hpp"
#include "platform/system_message.hpp"

#include <windows.h>

#include <fmt/xchar.h>

#include <string>
#include <system_error>
#include <utility>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

constexpr int copy_attempts = 5;

// The system's text for a code; "unknown error" when it has none.
std::string system_message_text(DWORD code)
{
    std::string text = system_message(code);
    return text.empty() ? std::string("unknown error") : text;
}

// One attempt. The copy is made into a new file and renamed over whatever
// held the name: a file that stood there before the folder was secured, and
// whatever handle someone still holds to it, never becomes the copy, and a
// copy that fails half-way leaves no part of itself.
DWORD copy_once(const fs::path& own_image, const fs::path& copy)
{
    if (!copy_file_whole(own_image, copy)) {
        return GetLastError();
    }
    return ERROR_SUCCESS;
}

void copy_own_image(const fs::path& own_image, const fs::path& copy)
{
    const auto logger = get_logger(updater_logger_name);
    for (int attempt = 1;; ++attempt) {
        const DWORD error = copy_once(own_image, copy);
        if (error == ERROR_SUCCESS) {
            return;
        }
        logger->error("Failed to copy {} to {}: {}", narrow_path_text(own_image), narrow_path_text(copy),
                      system_message_text(error));
        if (attempt == copy_attempts) {
            throw fs::filesystem_error("copy_file", std::error_code(static_cast<int>(error), std::system_category()));
        }
    }
}

} // namespace

bool is_running_copy(const fs::path& own_image, const fs::path& copy)
{
    return own_image == copy;
}

void relaunch_from_temp(updater_context& context, const relaunch_work& work)
{
    const fs::path own_image = own_image_path(0x4b8e1d73c05f2a96);
    const fs::path folder = relaunch_folder_path();
    const fs::path copy = folder / own_image.filename();

    if (is_running_copy(own_image, copy)) {
        work.sequence(context);
        return;
    }

    // Held until the copy has been started, so the folder that was secured is
    // the one the copy runs from.
    const relaunch_folder secured = prepare_relaunch_folder(folder, own_image.filename());
    copy_own_image(own_image, copy);

    std::wstring command_line =
        fmt::format(L"{} {}{}", copy, work.uninstall ? L"--uninstall " : L"", context.command_line);

    // From here on the event tells whether the copy has confirmed its start.
    check_last_error(0xe91c6a2f08b7d435, ResetEvent(context.instance_event.get()));

    // Released once the wait is over; the copy is never waited for. The
    // copy's own folder is its current folder: the core image search looks
    // there first, and only administrators can write it.
    const process_handles copy_process = start_process(0x35d0f7a4e16c9b82, std::move(command_line),
                                                       {.image = copy.c_str(), .current_folder = folder.c_str()});

    wait_for_confirmation(context.instance_event.get(), 0xb6a42e9d7f13c508);
}

} // namespace quen::um::executables::updater
