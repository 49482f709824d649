/*
 * Builds and writes the per-user uninstall registry entry for an installation folder.
 * uninstall_entry_values assembles the value names and strings from the folder and the branding
 * constants. write_uninstall_entry opens or creates the parent key under HKEY_CURRENT_USER,
 * creates the entry key through the transaction, and then stores each value as REG_SZ.
 */
#include "install_hooks/uninstall_entry.hpp"

#include "app/path_format.hpp"
#include "branding/company.hpp"
#include "branding/product_names.hpp"
#include "platform/unique_resource.hpp"

#include <windows.h>

namespace quen::um::executables::updater {

std::map<std::wstring, std::wstring> uninstall_entry_values(const std::filesystem::path& folder)
{
    const std::wstring name(company_name);
    const std::wstring url(company_url);
    return {
        {L"DisplayIcon", (folder / updater_image_name).native()},
        {L"DisplayName", product_display_name},
        {L"InstallLocation", folder.native()},
        {L"Publisher", name},
        {L"RegCompany", name},
        {L"RegOwner", name},
        {L"UninstallString", fmt::format(L"{}", folder / uninstaller_image_name)},
        {L"URLInfoAbout", url},
        {L"URLUpdateInfo", url},
    };
}

void write_uninstall_entry(const std::filesystem::path& folder, transaction& transaction)
{
    // A key that does not open makes every write below fail, and each
    // failure is passed over: the uninstall entry never stops an update.
    unique_hkey parent;
    RegCreateKeyExW(HKEY_CURRENT_USER, uninstall_parent_key_path, 0, nullptr,
                    REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, parent.put(), nullptr);
    transacted_key entry;
    if (parent) {
        transaction.create_registry_key(parent.get(), uninstall_entry_name, KEY_SET_VALUE, entry);
    }
    for (const auto& [name, text] : uninstall_entry_values(folder)) {
        // The size is in bytes and counts the terminating null: a 10-character string gives (10 +
        // 1) * 2 = 22 bytes.
        entry.set_value(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
}

} // namespace quen::um::executables::updater
