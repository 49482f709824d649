#include "install/uninstall.hpp"

#include "app/core_process_lookup.hpp"
#include "app/installation_paths.hpp"
#include "app/known_folder_path.hpp"
#include "app/logger.hpp"
#include "install/crash_dump_setting.hpp"
#include "install/driver_services.hpp"
#include "install/installation_folder_removal.hpp"
#include "install/legacy_folder_removal.hpp"
#include "install/machine_keys_removal.hpp"
#include "install/purge_services.hpp"
#include "install/remove_file.hpp"
#include "install/scheduled_task.hpp"
#include "install/service_stop_wait.hpp"
#include "platform/known_folder.hpp"
#include "platform/raise.hpp"
#include "platform/result_exception.hpp"
#include "platform/text_encoding.hpp"
#include "platform/user_rights.hpp"

#include <knownfolders.h>

#include <fmt/xchar.h>

#include <stdexcept>
#include <system_error>

namespace quen::um::executables::updater {
namespace {

constexpr const wchar_t* legacy_driver_name = L"TarvDriver";
constexpr DWORD legacy_driver_stop_wait_ms = 30000;
constexpr HRESULT service_does_not_exist = static_cast<HRESULT>(0x80070424);
constexpr HRESULT service_marked_for_delete = static_cast<HRESULT>(0x80070430);
constexpr HRESULT file_not_found = static_cast<HRESULT>(0x80070002);

void end_core_process()
{
    const auto core = find_core_process(std::nullopt);
    if (!core) {
        return;
    }
    // Not waited for: files it still holds make the folder's removal retry.
    const unique_handle process =
        check_last_error(0x660a3ca19f7bda73, unique_handle{OpenProcess(PROCESS_TERMINATE, FALSE, *core)});
    check_last_error(0x13e049c81788c671, TerminateProcess(process.get(), 0));
}

// A second uninstall after a complete one stops here, before it touches the
// task or the drivers.
void require_uninstall_entry()
{
    unique_hkey entry;
    check_win32(0x4e9b2d70c1a5f386, RegOpenKeyExW(HKEY_CURRENT_USER, uninstall_key_path, 0, KEY_READ, entry.put()));
}

// An uninstall that an earlier, interrupted one already took past the task
// finds none; that is the state it wants.
void delete_task_unless_gone()
{
    try {
        delete_updater_task();
    } catch (const ResultException& failure) {
        if (failure.GetErrorCode() != file_not_found) {
            throw;
        }
        get_logger(purge_logger_name)->warn("The scheduled task was already deleted");
    }
}

void remove_legacy_driver_unless_gone()
{
    try {
        remove_legacy_driver();
    } catch (const ResultException& failure) {
        const HRESULT code = failure.GetErrorCode();
        if (code != service_does_not_exist && code != service_marked_for_delete) {
            throw;
        }
    }
}

// A desktop without a path (the user's "Desktop" naming a folder that is
// gone) holds no shortcut. Raising there would fail every later run too,
// after everything else is removed, and leave the entry for ever.
void remove_shortcut()
{
    std::optional<std::filesystem::path> shortcut;
    try {
        shortcut = get_shortcut_path();
    } catch (const refused_user_folder& refused) {
        get_logger(purge_logger_name)->warn("Desktop shortcut left in place: {}", refused.what());
        return;
    }
    if (!shortcut) {
        get_logger(purge_logger_name)
            ->warn("The desktop has no path, so no shortcut is removed: 0x{:08X}",
                   static_cast<std::uint32_t>(ask_known_folder_path(FOLDERID_Desktop).result));
        return;
    }
    const user_rights_scope as_user;
    remove_file(*shortcut);
}

// Not a step of its own that may stop the uninstall: a mark or secret left
// behind only makes a later start walk its folder again or make a new secret,
// while an uninstall that stopped here would leave the user's entry for ever.
void remove_machine_keys_or_warn()
{
    try {
        remove_machine_keys();
    } catch (const ResultException& failure) {
        get_logger(purge_logger_name)->warn("The product's keys on the machine are left in place: {}", failure.what());
    }
}

void delete_key(const wchar_t* path, failure_location_id site)
{
    check_win32(site, RegDeleteKeyW(HKEY_CURRENT_USER, path));
}

} // namespace

void remove_legacy_driver()
{
    const unique_sc_handle manager =
        check_last_error(0x8f2353955a210968, unique_sc_handle{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)});
    constexpr DWORD service_access = SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE;
    const unique_sc_handle service = check_last_error(
        0xbceac26d85463474, unique_sc_handle{OpenServiceW(manager.get(), legacy_driver_name, service_access)});
    SERVICE_STATUS status{};
    check_last_error(0xd68ad2b70b8fa560, QueryServiceStatus(service.get(), &status));
    if (status.dwCurrentState == SERVICE_STOP_PENDING) {
        check_win32(0xb311cb0ba664902c, wait_for_service_stop(service.get(), legacy_driver_stop_wait_ms));
    } else if (status.dwCurrentState != SERVICE_STOPPED) {
        check_last_error(0x638316ab3fcabe78, ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
    }
    check_last_error(0x4f80dc4d87dd796d, DeleteService(service.get()));
    const auto system_folder = get_known_folder_path(FOLDERID_System);
    if (!system_folder) {
        throw std::runtime_error("get_system_path");
    }
    remove_file(std::filesystem::path(*system_folder) / L"drivers" / fmt::format(L"{}.sys", legacy_driver_name));
}

// The steps, in order:
//  1. end a running core (not waited for);
//  2. remove the installation folder as it was opened and judged, up to
//     five attempts a second apart;
//  3. remove the legacy folder, with the user's own rights, when the folder
//     rule accepts it (a refused one is logged and left);
//  4. give the system its crash-dump setting back;
//  5. make sure the uninstall entry is still there;
//  6. delete the scheduled task;
//  7. remove the legacy driver, its service and its file;
//  8. stop and delete the platform's driver services and their binaries;
//  9. remove the desktop shortcut (a desktop without a path is logged);
// 10. remove this user's mark of a secured folder from the machine's hive
//     and, once no user's mark is left there, the product's other keys on
//     the machine (a failure is logged and the uninstall goes on);
// 11. delete the uninstall entry, then the product key.
// The two keys go last: as long as any step before them fails, the entry
// stays and the uninstall can be run again, this step included.
void uninstall(const std::filesystem::path& installation_folder)
{
    end_core_process();
    remove_installation_folder(installation_folder);
    remove_legacy_folder(get_legacy_installation_path());
    restore_crash_dump_setting();
    require_uninstall_entry();
    delete_task_unless_gone();
    remove_legacy_driver_unless_gone();
    {
        auto services = enumerate_driver_services();
        purge_services(services.bt_services);
        purge_services(services.rt_services);
        remove_shortcut();
    }
    remove_machine_keys_or_warn();
    delete_key(uninstall_key_path, 0x1acd5830083b0386);
    delete_key(product_key_path, 0x27661d6650df0e95);
}

} // namespace quen::um::executables::updater
