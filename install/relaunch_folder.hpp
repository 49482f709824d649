#pragma once
// The folder inside the temporary folder that the elevated copy of the
// program runs from. The user's temporary folder is writable by every
// non-elevated program of the user, so the copy gets a folder of its own that
// only administrators and SYSTEM can write.

#include "platform/unique_resource.hpp"

#include <filesystem>

namespace quen::um::executables::updater {

// The temporary folder \ "Tarvendo" \ "relaunch". Raises the file-system error
// "temp_directory_path" when there is no temporary folder.
std::filesystem::path relaunch_folder_path();

struct relaunch_folder {
    std::filesystem::path path;
    // Held without delete sharing: while it is open, nobody can rename the
    // folder away and put another one in its place.
    unique_hfile handle;
};

// Creates the folder, or takes an existing one over: a link or a file in its
// place is removed (never what a link points to), the folder gets the
// administrators-only owner and list, and everything in it is removed except
// the entry named `kept_name`, which the caller replaces itself.
relaunch_folder prepare_relaunch_folder(const std::filesystem::path& folder,
                                        const std::filesystem::path& kept_name);

} // namespace quen::um::executables::updater
