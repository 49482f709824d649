#include "install/elevation.hpp"

#include "app/logger.hpp"
#include "install/own_image_path.hpp"
#include "install/scheduled_task.hpp"
#include "platform/raise.hpp"

#include <windows.h>

#include <shellapi.h>

#include <exception>

namespace quen::um::executables::updater {
void elevate(const std::wstring& command_line)
{
    try {
        run_updater_task(command_line);
        return;
    } catch (const std::exception& e) {
        // The COM support library's allocation error derives from no standard
        // exception, so it is not caught here and reaches start-up unchanged.
        get_logger(updater_logger_name)->warn("Failed to elevate using task: {}", e.what());
    }
    elevate_with_runas(command_line);
}

void elevate_with_runas(const std::wstring& command_line)
{
    const std::filesystem::path image = own_image_path(0x3c61f0a2d94b7e15);
    const HINSTANCE result =
        ShellExecuteW(nullptr, L"runas", image.c_str(), command_line.c_str(), nullptr, SW_SHOWDEFAULT);
    if (reinterpret_cast<INT_PTR>(result) > 32) {
        return;
    }
    // The user said no at the consent prompt. The caller's wait runs into its
    // time-out, which is all that a decline needs.
    if (GetLastError() == ERROR_CANCELLED) {
        return;
    }
    raise_last_error(0x9e27b4c05a18d3f6);
}

} // namespace quen::um::executables::updater
