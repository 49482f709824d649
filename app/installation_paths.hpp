#pragma once
// Where the product lives on this machine. Each gives no value (or an empty
// string) instead of raising; the callers decide what a missing path means.

#include "branding/product_names.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace quen::um::executables::updater {

// Local application data \ "Tarvendo".
std::optional<std::filesystem::path> get_target_installation_path();
// The same for the steps that cannot go on without it: raises runtime_error
// "get_target_installation_path" when there is none.
std::filesystem::path require_target_installation_path();
// Desktop \ "Tarvendo Anti-Cheat Client.lnk".
std::optional<std::filesystem::path> get_shortcut_path();
// The installation folder \ "local"; whether it exists is the caller's question.
std::optional<std::filesystem::path> get_local_marker_path();
// The temporary folder \ "Tarvendo": the product's working files (the log
// file among them). Raises filesystem_error when there is no temporary folder.
std::filesystem::path get_product_temp_path();
// The folder recorded as "LegacyInstallationPath", when it still exists; else empty.
std::wstring get_legacy_installation_path();

} // namespace quen::um::executables::updater
