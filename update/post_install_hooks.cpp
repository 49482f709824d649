/*
 * Maps the two image names to their install hooks and runs the matching hook as each extracted
 * file is reported.
 */
#include "update/post_install_hooks.hpp"

#include "branding/product_names.hpp"
#include "install_hooks/install_hooks.hpp"

namespace quen::um::executables::updater {

const std::map<std::wstring, post_install_hook>& post_install_hooks()
{
    static const std::map<std::wstring, post_install_hook> hooks{
        {updater_image_name, &on_updater_installed},
        {launcher_image_name, &on_launcher_installed},
    };
    return hooks;
}

void on_file_extracted::operator()(const std::filesystem::path& target, transaction& transaction) const
{
    // Set before the hook runs, so a hook that throws still leaves the update marked as having
    // written a file.
    updated = true;
    const auto& hooks = post_install_hooks();
    if (const auto hook = hooks.find(target.filename().native()); hook != hooks.end()) {
        hook->second(target, transaction);
    }
}

} // namespace quen::um::executables::updater
