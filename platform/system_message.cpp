/*
 * Turns a system error code into its message text as UTF-8, asking the system to allocate the
 * buffer and trimming the line end that the system appends.
 */
#include "platform/system_message.hpp"

#include "platform/text_encoding.hpp"
#include "platform/unique_resource.hpp"

#include <string_view>

namespace quen::um::executables::updater {

std::string system_message(DWORD code)
{
    wchar_t* raw = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    // Owns the buffer that the system allocated, so it is freed on every return, the empty one
    // included.
    const unique_hlocal owner(raw);
    if (length == 0 || raw == nullptr) {
        return {};
    }
    std::wstring_view text(raw, length);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.remove_suffix(1);
    }
    return to_utf8(text);
}

} // namespace quen::um::executables::updater
