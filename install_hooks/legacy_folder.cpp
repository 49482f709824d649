/*
 * Compares folders by file system identity, walking up from one folder toward the root, and checks
 * an opened folder for the legacy client.
 */
#include "install_hooks/legacy_folder.hpp"

#include "branding/product_names.hpp"
#include "install_hooks/legacy_folder_check.hpp"
#include "platform/file_identity.hpp"

#include <windows.h>

#include <system_error>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

fs::path full_path(const fs::path& folder)
{
    std::error_code ec;
    fs::path full = fs::absolute(folder, ec);
    // An error from absolute leaves the path as given, still normalized lexically.
    return (ec ? folder : full).lexically_normal();
}

} // namespace

bool lies_within(const fs::path& folder, const fs::path& outer)
{
    fs::path on_the_way = full_path(folder);
    for (;;) {
        if (same_file_system_object(on_the_way, outer)) {
            return true;
        }
        fs::path parent = on_the_way.parent_path();
        // At the root, parent_path gives back the path itself or nothing, which ends the walk
        // unmatched.
        if (parent == on_the_way || parent.empty()) {
            return false;
        }
        on_the_way = std::move(parent);
    }
}

bool holds_legacy_client(const opened_folder& folder)
{
    return holds_plain_file(folder, legacy_client_image_name);
}

} // namespace quen::um::executables::updater
