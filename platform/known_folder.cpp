#include "platform/known_folder.hpp"

#include "platform/unique_resource.hpp"

#include <shlobj.h>

namespace quen::um::executables::updater {

known_folder_answer ask_known_folder_path(const GUID& folder_id)
{
    wchar_t* raw = nullptr;
    known_folder_answer answer;
    answer.result = SHGetKnownFolderPath(folder_id, 0, nullptr, &raw);
    // The shell may hand out a buffer even on failure; it is freed either way.
    const unique_cotaskmem buffer(raw);
    if (SUCCEEDED(answer.result) && raw != nullptr) {
        answer.path = std::wstring(raw);
    }
    return answer;
}

} // namespace quen::um::executables::updater
