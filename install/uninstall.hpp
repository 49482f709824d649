#pragma once

#include <filesystem>

namespace quen::um::executables::updater {

// Removes the installation from this machine: the running core, the
// installation folder, the legacy folder, the crash-dump setting (restored),
// the scheduled task, the drivers and the shortcut, this user's mark on the
// machine (and the product's other keys there once no user's is left), and,
// last, the uninstall entry and the product key. The first failure that is not handled ends it and
// propagates; nothing removed is put back.
void uninstall(const std::filesystem::path& installation_folder);

// Stops, deletes and removes the binary of the legacy driver "TarvDriver".
void remove_legacy_driver();

} // namespace quen::um::executables::updater
