#pragma once
// The uninstall's removal of the installation folder, which the user's own
// "Local AppData" placed and which the user's programs may rename or replace
// around the elevated uninstall while it runs.

#include <filesystem>
#include <functional>

namespace quen::um::executables::updater {

// Removes the folder with everything in it, in up to five attempts; after
// each failed one `pause` runs (a second), then the failure is logged at
// error level on "purge". A folder that is not there counts as removed.
//
// The folder is opened once, as itself, and judged by what was opened
// (require_judged_installation_folder): a refused one raises at once,
// without further attempts. Each attempt first proves that the path still
// leads to that very folder, and then removes through its handle and by
// names inside it: a folder or parent swapped since fails the attempt with
// ERROR_CANT_ACCESS_FILE, and nothing outside the judged folder is reached.
// A file there with another name as well is left, with a warning on
// "purge", and so are the folders that hold it; the removal counts as done.
// After the fifth failure raises filesystem_error "remove_all" with the last
// error and no path.
void remove_installation_folder(const std::filesystem::path& derived, const std::function<void()>& pause);
void remove_installation_folder(const std::filesystem::path& derived);

} // namespace quen::um::executables::updater
