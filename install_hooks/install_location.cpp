/*
 * Reads the uninstall entry's install location as one string from the current user's registry
 * hive.
 */
#include "install_hooks/install_location.hpp"

#include "branding/product_names.hpp"
#include "platform/registry_string.hpp"

namespace quen::um::executables::updater {

std::wstring read_install_location()
{
    return read_registry_string(HKEY_CURRENT_USER, uninstall_key_path, install_location_value);
}

} // namespace quen::um::executables::updater
