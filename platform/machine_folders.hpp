#pragma once
// The folders of the machine as the machine itself records them: the
// system's own Windows folder and the values under HKEY_LOCAL_MACHINE, which
// only administrators can change. Never the user's own settings (the shell
// folders under HKEY_CURRENT_USER, the environment), which any program of the
// user can rewrite.

#include <string>
#include <vector>

namespace quen::um::executables::updater {

struct machine_folder_records {
    // The Windows folder, ProgramData and the Program Files folders (both
    // kinds, and their common files): nothing inside them is the user's.
    std::vector<std::wstring> machine_folders;
    // The folder that holds the users' profiles.
    std::wstring profiles_folder;
    // The profile of the user this process runs as; empty when the machine
    // has no record of it.
    std::wstring own_profile;
    // The profiles of every other account the machine records.
    std::vector<std::wstring> other_profiles;
};

// Values that are missing or cannot be read are left out (empty).
machine_folder_records read_machine_folder_records();

} // namespace quen::um::executables::updater
