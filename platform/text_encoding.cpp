#include "platform/text_encoding.hpp"

#include <windows.h>

namespace quen::um::executables::updater {
namespace {

std::wstring decode(UINT code_page, DWORD flags, std::string_view text)
{
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(code_page, flags, text.data(), size, nullptr, 0);
    if (needed <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(code_page, flags, text.data(), size, wide.data(), needed);
    return wide;
}

} // namespace

std::string to_utf8(std::wstring_view text)
{
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return {};
    }
    std::string narrow(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), needed, nullptr, nullptr);
    return narrow;
}

std::string to_utf8_bounded(std::wstring_view text, std::size_t max_bytes)
{
    std::string narrow = to_utf8(text);
    if (narrow.size() <= max_bytes) {
        return narrow;
    }
    std::size_t end = max_bytes;
    // Step back over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(narrow[end]) & 0xC0u) == 0x80u) {
        --end;
    }
    narrow.resize(end);
    return narrow;
}

std::wstring widen_text(std::string_view text)
{
    if (text.empty()) {
        return {};
    }
    std::wstring wide = decode(CP_UTF8, MB_ERR_INVALID_CHARS, text);
    if (wide.empty()) {
        wide = decode(CP_ACP, 0, text);
    }
    return wide;
}

} // namespace quen::um::executables::updater
