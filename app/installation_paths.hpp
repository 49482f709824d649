#pragma once
// Where the product lives on this machine. A folder that the system does not
// name gives no value (or an empty string), and the callers decide what a
// missing path means; the forms that cannot go on without one raise, as each
// says below.
//
// Elevated, the folders that the user's own settings name (local application
// data, the desktop, the temporary folder) are used only as the user folder
// rule accepts them, and then as they were opened (their final path); a
// refused one raises refused_user_folder.

#include "app/user_folder_rule.hpp"
#include "branding/product_names.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace quen::um::executables::updater {

class opened_folder;

class refused_user_folder : public std::runtime_error {
public:
    // `role` names the folder for the user: "installation folder", ...
    refused_user_folder(const char* role, const std::filesystem::path& folder, user_folder_verdict verdict);

    const std::filesystem::path& folder() const noexcept { return folder_; }
    user_folder_verdict verdict() const noexcept { return verdict_; }

private:
    std::filesystem::path folder_;
    user_folder_verdict verdict_;
};

// Local application data \ "Tarvendo".
std::optional<std::filesystem::path> get_target_installation_path();
// The same for the steps that cannot go on without it: raises runtime_error
// "get_target_installation_path" when there is none.
std::filesystem::path require_target_installation_path();
// Elevated, the installation folder that was opened where start-up derived
// it (`derived`, from get_target_installation_path) is judged again by what
// the handle holds: it must be that very path, not reached through a link,
// and its parent must pass the same rule as at start-up. Raises
// refused_user_folder otherwise.
void require_judged_installation_folder(const opened_folder& opened, const std::filesystem::path& derived);
// Desktop \ "Tarvendo Anti-Cheat Client.lnk".
std::optional<std::filesystem::path> get_shortcut_path();
// The installation folder \ "local"; whether it exists is the caller's question.
std::optional<std::filesystem::path> get_local_marker_path();
// The temporary folder. Raises filesystem_error "temp_directory_path" when
// there is none.
std::filesystem::path get_temp_folder();
// The temporary folder \ "Tarvendo": the product's working files (the log
// file among them). Raises filesystem_error when there is no temporary folder.
std::filesystem::path get_product_temp_path();
// The folder recorded as "LegacyInstallationPath", when it still exists; else empty.
std::wstring get_legacy_installation_path();

} // namespace quen::um::executables::updater
