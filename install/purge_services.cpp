/*
 * Tears down a list of driver services: each one is stopped, deleted, and has its binary file
 * removed. Each step runs in its own try block, so a failure is logged as a warning and the next
 * step still runs. Afterwards every entry is reset and the list emptied.
 */
#include "install/purge_services.hpp"

#include "app/known_folder_path.hpp"
#include "app/logger.hpp"
#include "install/driver_binary_file.hpp"
#include "install/remove_file.hpp"
#include "platform/raise.hpp"
#include "platform/text_encoding.hpp"

#include <knownfolders.h>

#include <exception>

namespace quen::um::executables::updater {
namespace {

// 30 seconds, passed to the stop of each service.
constexpr std::uint32_t stop_timeout_ms = 30000;

void remove_binary(const driver_service& service, const std::filesystem::path& windows_folder)
{
    const auto configured = service.binary_path();
    const auto file = driver_binary_file(configured, windows_folder);
    // driver_binary_file, given the Windows folder, turns the configured path into a file. When it
    // yields none, nothing is removed and only a warning is logged.
    if (!file) {
        get_logger(purge_logger_name)->warn("Driver binary path {} of service {} names no file this program can find; left in place",
                                  to_utf8(configured), to_utf8(service.name()));
        return;
    }
    remove_file(*file);
}

} // namespace

void purge_services(driver_service_list& services)
{
    const auto log = get_logger(purge_logger_name);
    // An unknown Windows folder becomes an empty path rather than stopping the whole purge.
    const auto windows_folder = get_known_folder_path(FOLDERID_Windows).value_or(std::wstring());
    for (const auto& service : services) {
        const auto name = to_utf8(service->name());
        // Each step is tried on its own: a service that refuses to stop may still
        // be deleted, and its file removed.
        try {
            service->stop(stop_timeout_ms);
        } catch (const std::exception&) {
            log->warn("failed to stop service {}: {}", name, GetLastError());
        }
        try {
            check_last_error(0xb02e3f84cc48431a, DeleteService(service->handle()));
        } catch (const std::exception&) {
            log->warn("failed to remove service {}: {}", name, GetLastError());
        }
        try {
            remove_binary(*service, windows_folder);
        } catch (const std::exception&) {
            log->warn("failed to remove driver binary file {}: {}", name, GetLastError());
        }
    }
    // Resetting each entry before clear closes its handle while the list still holds it.
    for (auto& service : services) {
        service.reset();
    }
    services.clear();
}

} // namespace quen::um::executables::updater
