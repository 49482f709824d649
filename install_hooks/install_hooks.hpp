#pragma once
// What runs after particular files of an update have been written, while the
// update's transaction is still open. Work inside the transaction becomes
// permanent only when the update commits; the desktop shortcut, the parent key
// of the uninstall entry and a legacy client written by the fallback copy stay
// even when it is abandoned.

#include "transaction/transaction.hpp"

#include <filesystem>

namespace quen::um::executables::updater {

class opened_folder;

// After "tarvendo-launcher.exe": migrates a previous installation folder that
// the uninstall entry still names (or keeps the legacy client of an earlier
// migration current), then rewrites the per-user uninstall entry.
void on_launcher_installed(const std::filesystem::path& installed_path, transaction& transaction);

// After "tarvendo-updater.exe": creates the desktop shortcut, on the first
// installation only (no uninstall entry with an install location yet).
void on_updater_installed(const std::filesystem::path& installed_path, transaction& transaction);

// Copies the launcher into the opened `folder` as "tarvendo-client.exe"
// inside the transaction; where the system refuses a transacted open there,
// copies it outside the transaction instead. Either way the copy is made by
// name inside the folder's handle, never through a path resolved again. A
// client that is a link or has another name is left as it is, with a warning.
void copy_legacy_client(const std::filesystem::path& installed_path, const opened_folder& folder,
                        transaction& transaction);

} // namespace quen::um::executables::updater
