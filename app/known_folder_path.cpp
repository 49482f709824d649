#include "app/known_folder_path.hpp"

#include "app/logger.hpp"
#include "platform/known_folder.hpp"
#include "platform/text_encoding.hpp"

#include <objbase.h>

#include <array>
#include <cstdint>

namespace quen::um::executables::updater {

std::optional<std::wstring> get_known_folder_path(const GUID& folder_id)
{
    known_folder_answer answer = ask_known_folder_path(folder_id);
    if (!answer.path) {
        std::array<wchar_t, 39> id{};
        StringFromGUID2(folder_id, id.data(), static_cast<int>(id.size()));
        get_logger(updater_logger_name)
            ->warn("Known folder {} has no path: 0x{:08X}", to_utf8(id.data()),
                   static_cast<std::uint32_t>(answer.result));
    }
    return std::move(answer.path);
}

} // namespace quen::um::executables::updater
