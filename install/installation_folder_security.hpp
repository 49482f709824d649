#pragma once

#include "platform/unique_resource.hpp"

#include <windows.h>

#include <filesystem>
#include <string>

namespace quen::um::executables::updater {

// Replaces the folder's access list by two entries, inherited by files and
// sub-folders: Administrators full access, Everyone read and execute. The folder
// is opened without following a reparse point, and a reparse point is refused
// with filesystem_error "secure_installation_folder", so that a junction put in
// its place never hands its target's access list over.
void secure_installation_folder(const std::wstring& installation_folder);

// The access list that secure_installation_folder sets; freed with LocalFree.
unique_hlocal build_installation_folder_dacl();

} // namespace quen::um::executables::updater
