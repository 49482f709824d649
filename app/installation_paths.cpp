#include "app/installation_paths.hpp"

#include "app/known_folder_path.hpp"
#include "platform/registry_string.hpp"

#include <stdexcept>
#include <windows.h>

#include <knownfolders.h>

#include <system_error>

namespace quen::um::executables::updater {
namespace {

std::optional<std::filesystem::path> known_folder_joined(const GUID& folder_id, const wchar_t* name)
{
    const auto folder = get_known_folder_path(folder_id);
    if (!folder) {
        return std::nullopt;
    }
    return std::filesystem::path(*folder) / name;
}

} // namespace

std::optional<std::filesystem::path> get_target_installation_path()
{
    return known_folder_joined(FOLDERID_LocalAppData, product_folder_name);
}

std::filesystem::path require_target_installation_path()
{
    auto installation = get_target_installation_path();
    if (!installation || installation->empty()) {
        throw std::runtime_error("get_target_installation_path");
    }
    return std::move(*installation);
}

std::optional<std::filesystem::path> get_shortcut_path()
{
    return known_folder_joined(FOLDERID_Desktop, shortcut_file_name);
}

std::optional<std::filesystem::path> get_local_marker_path()
{
    auto installation = get_target_installation_path();
    if (!installation) {
        return std::nullopt;
    }
    return *installation / local_marker_name;
}

std::filesystem::path get_product_temp_path()
{
    return std::filesystem::temp_directory_path() / product_folder_name;
}

std::wstring get_legacy_installation_path()
{
    std::wstring text = read_registry_string(HKEY_CURRENT_USER, product_key_path, legacy_installation_value);
    if (text.empty()) {
        return {};
    }
    std::error_code ignored;
    if (!std::filesystem::exists(std::filesystem::path(text), ignored)) {
        return {};
    }
    return text;
}

} // namespace quen::um::executables::updater
