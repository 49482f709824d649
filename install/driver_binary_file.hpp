#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quen::um::executables::updater {

// The file that a kernel driver's configured binary path names. The loader
// reads "\SystemRoot\..." and relative paths inside the Windows folder and
// "\??\C:\..." as "C:\..."; those are mapped so. Any other form that is not a
// plain drive path gives no value.
std::optional<std::filesystem::path> driver_binary_file(std::wstring_view binary_path,
                                                        const std::filesystem::path& windows_folder);

} // namespace quen::um::executables::updater
