#include "install/machine_keys_removal.hpp"

#include "branding/product_names.hpp"
#include "platform/raise.hpp"
#include "platform/unique_resource.hpp"

#include <windows.h>

namespace quen::um::executables::updater {
namespace {

void delete_key_unless_gone(const std::wstring& path, failure_location_id site)
{
    const LSTATUS deleted = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_64KEY, 0);
    if (deleted != ERROR_FILE_NOT_FOUND) {
        check_win32(site, deleted);
    }
}

// Neither values nor keys below it; false for a key that is not there.
bool key_is_empty(const std::wstring& path)
{
    unique_hkey key;
    const LSTATUS opened =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put());
    if (opened == ERROR_FILE_NOT_FOUND) {
        return false;
    }
    check_win32(0x2f234b5555a69c7f, opened);
    DWORD keys = 0;
    DWORD values = 0;
    check_win32(0x48f0b03421e7332b, RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &keys, nullptr, nullptr,
                                                     &values, nullptr, nullptr, nullptr, nullptr));
    return keys == 0 && values == 0;
}

} // namespace

void remove_machine_keys()
{
    remove_machine_keys(secured_folder_record(), machine_product_keys{machine_product_key_path, commit_secret_key_path});
}

void remove_machine_keys(const secured_folder_record& record, const machine_product_keys& keys)
{
    if (record.forget()) {
        return;
    }
    delete_key_unless_gone(record.key_path(), 0x68bc2de5bdd2bd4b);
    delete_key_unless_gone(keys.commit_secret, 0x01301251b56585de);
    // Other programs of the maker may keep their keys beside ours there:
    // only an empty one goes.
    if (key_is_empty(keys.product)) {
        delete_key_unless_gone(keys.product, 0xa08ab90ca6477afc);
    }
}

} // namespace quen::um::executables::updater
