#include "testing/product_keys.hpp"

#include "branding/product_names.hpp"

#include <windows.h>

#include <initializer_list>

namespace quen::um::executables::updater::test_support {

void remove_product_keys()
{
    for (const wchar_t* key : {product_key_path, uninstall_key_path}) {
        // The tree call empties the key but leaves the key itself.
        RegDeleteTreeW(HKEY_CURRENT_USER, key);
        RegDeleteKeyW(HKEY_CURRENT_USER, key);
    }
}

} // namespace quen::um::executables::updater::test_support
