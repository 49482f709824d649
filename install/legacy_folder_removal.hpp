#pragma once
// The uninstall's removal of the legacy folder, which "LegacyInstallationPath"
// names: a value of the user, removed by the elevated uninstall.

#include <filesystem>
#include <functional>

namespace quen::um::executables::updater {

class opened_folder;

using folder_removal = std::function<void(const opened_folder&)>;

// Removes the folder with everything in it, with the user's own rights, when
// the folder rule accepts it; a refused folder is logged on "purge" and left.
// The folder is opened once, judged through that handle and removed through
// it. A file there with another name as well is left, with a warning, and
// so are the folders that hold it. A failure of the removal itself raises. `remove` is the tree removal
// of the opened folder; tests give one that looks at the thread while it
// runs, or changes the folders around it between the judgement and the
// removal.
void remove_legacy_folder(const std::filesystem::path& folder, const folder_removal& remove);
void remove_legacy_folder(const std::filesystem::path& folder);

} // namespace quen::um::executables::updater
