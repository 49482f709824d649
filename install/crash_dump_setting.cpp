#include "install/crash_dump_setting.hpp"

#include "app/installation_paths.hpp"
#include "app/logger.hpp"
#include "platform/unique_resource.hpp"

#include <windows.h>

namespace quen::um::executables::updater {
namespace {

constexpr const wchar_t* crash_control_key_path = L"System\\CurrentControlSet\\Control\\CrashControl";
constexpr const wchar_t* crash_dump_value = L"CrashDumpEnabled";
constexpr DWORD kernel_memory_dump = 2;
// A saved setting that does not exist.
constexpr DWORD nothing_saved = 0xFFFFFFFF;

// The kinds of dump that the system documents for the setting: none,
// complete (or active, with its page filter), kernel, small, automatic. The
// saved copy lies under HKEY_CURRENT_USER, where any program of the user can
// write it, and the restore writes it into the machine's setting elevated.
bool is_defined_crash_dump_setting(DWORD value)
{
    return value <= 3 || value == 7;
}

unique_hkey open_key(HKEY parent, const wchar_t* path)
{
    unique_hkey key;
    RegOpenKeyW(parent, path, key.put());
    return key;
}

// A read that fails leaves `value` as it was.
void read_dword(HKEY key, DWORD& value)
{
    DWORD data = 0;
    DWORD size = sizeof(data);
    if (RegGetValueW(key, nullptr, crash_dump_value, RRF_RT_DWORD, nullptr, &data, &size) == ERROR_SUCCESS) {
        value = data;
    }
}

bool write_dword(HKEY key, DWORD value)
{
    return RegSetValueExW(key, crash_dump_value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof(value)) == ERROR_SUCCESS;
}

} // namespace

void enable_kernel_crash_dumps()
{
    const auto crash_control = open_key(HKEY_LOCAL_MACHINE, crash_control_key_path);
    DWORD system_setting = 0;
    read_dword(crash_control.get(), system_setting);
    if (system_setting == kernel_memory_dump) {
        return;
    }
    const auto product = open_key(HKEY_CURRENT_USER, product_key_path);
    DWORD saved = nothing_saved;
    read_dword(product.get(), saved);
    // The user's own setting must be kept before it is changed: without a
    // saved value the uninstall could never give it back.
    if (saved == nothing_saved && !write_dword(product.get(), system_setting)) {
        return;
    }
    write_dword(crash_control.get(), kernel_memory_dump);
}

void restore_crash_dump_setting()
{
    const auto crash_control = open_key(HKEY_LOCAL_MACHINE, crash_control_key_path);
    const auto product = open_key(HKEY_CURRENT_USER, product_key_path);
    DWORD saved = nothing_saved;
    read_dword(product.get(), saved);
    if (saved == nothing_saved) {
        return;
    }
    if (!is_defined_crash_dump_setting(saved)) {
        get_logger(purge_logger_name)->warn("Saved crash dump setting {} is not one the system defines; the machine's "
                                  "setting is left as it is",
                                  saved);
        return;
    }
    write_dword(crash_control.get(), saved);
}

} // namespace quen::um::executables::updater
