/*
 * Keeps only the path field of ask_known_folder_path's result, dropping the shell's reason.
 */
#include "app/known_folder_path.hpp"

#include "platform/known_folder.hpp"

namespace quen::um::executables::updater {

std::optional<std::wstring> get_known_folder_path(const GUID& folder_id)
{
    return ask_known_folder_path(folder_id).path;
}

} // namespace quen::um::executables::updater
