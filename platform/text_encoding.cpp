#include "platform/text_encoding.hpp"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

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


std::string to_narrow_string(std::wstring_view text)
{
    // Twice the length covers every double-byte code page; plus the null.
    std::vector<char> buffer(text.size() * 2 + 1, '\0');
    const std::wstring terminated(text);
    std::size_t converted = 0;
    if (wcstombs_s(&converted, buffer.data(), buffer.size(), terminated.c_str(), buffer.size() - 1) != 0) {
        return {};
    }
    // `converted` counts the terminating null.
    return std::string(buffer.data(), converted > 0 ? converted - 1 : 0);
}

std::string to_ascii_or_question_marks(std::wstring_view text)
{
    std::string narrow(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        narrow[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    }
    return narrow;
}

namespace {

bool current_locale_is_utf8()
{
    const char* name = std::setlocale(LC_CTYPE, nullptr);
    if (name == nullptr) {
        return false;
    }
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

[[noreturn]] void raise_no_translation()
{
    throw std::system_error(ERROR_NO_UNICODE_TRANSLATION, std::system_category());
}

} // namespace

std::string to_code_page_exact(std::wstring_view text, UINT code_page)
{
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    // UTF-8 only fails on broken UTF-16, and takes neither the best-fit flag
    // nor a default character: with them every conversion would fail. Other
    // code pages fail on any character they cannot represent exactly.
    const bool utf8 = code_page == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    BOOL* used_default_out = utf8 ? nullptr : &used_default;

    const int needed = WideCharToMultiByte(code_page, flags, text.data(), size, nullptr, 0, nullptr, used_default_out);
    if (needed <= 0 || used_default) {
        raise_no_translation();
    }
    std::string narrow(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(code_page, flags, text.data(), size, narrow.data(), needed, nullptr, used_default_out);
    if (used_default) {
        raise_no_translation();
    }
    return narrow;
}

std::string to_file_system_narrow(std::wstring_view text)
{
    // The code page's number, not CP_ACP: a system whose ANSI code page is
    // UTF-8 must take the UTF-8 path.
    const UINT code_page = current_locale_is_utf8() ? CP_UTF8 : (AreFileApisANSI() ? GetACP() : GetOEMCP());
    return to_code_page_exact(text, code_page);
}

} // namespace quen::um::executables::updater
