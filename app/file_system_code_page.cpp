/*
 * Converts wide path text into the narrow encoding the narrow file functions expect, refusing any
 * lossy result. The current C runtime LC_CTYPE locale decides whether that is UTF-8; otherwise the
 * process's file-API setting picks the ANSI or OEM code page. WideCharToMultiByte runs twice,
 * first to learn the size, then to fill the buffer.
 */
#include "app/file_system_code_page.hpp"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstring>
#include <system_error>

namespace quen::um::executables::updater {
namespace {

bool current_locale_is_utf8()
{
    // Passing nullptr only reads the LC_CTYPE locale; it does not change it.
    const char* name = std::setlocale(LC_CTYPE, nullptr);
    if (name == nullptr) {
        return false;
    }
    std::string lower(name);
    // Lowercased so that names such as "UTF-8", "utf8" or ".UTF8" all match.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

[[noreturn]] void raise_no_translation()
{
    throw std::system_error(ERROR_NO_UNICODE_TRANSLATION, std::system_category());
}

} // namespace

std::string to_file_system_narrow(std::wstring_view text)
{
    // WideCharToMultiByte reports 0 for an empty input, which would read as a failure below, so
    // empty text returns empty here.
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const bool utf8 = current_locale_is_utf8();
    const UINT code_page = utf8 ? CP_UTF8 : (AreFileApisANSI() ? CP_ACP : CP_OEMCP);
    // UTF-8 only fails on broken UTF-16; other code pages fail on any
    // character they cannot represent exactly.
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    // For CP_UTF8 the used-default pointer must be null or the call fails, so it is passed only
    // for the other code pages.
    BOOL* used_default_out = utf8 ? nullptr : &used_default;

    const int needed = WideCharToMultiByte(code_page, flags, text.data(), size, nullptr, 0, nullptr, used_default_out);
    // A size of 0 means the conversion failed, for example on broken UTF-16 under
    // WC_ERR_INVALID_CHARS; used_default means a character had no exact form.
    if (needed <= 0 || used_default) {
        raise_no_translation();
    }
    std::string narrow(static_cast<std::size_t>(needed), '\0');
    // The second pass fills a buffer of exactly the measured size; used_default is checked again
    // after it.
    WideCharToMultiByte(code_page, flags, text.data(), size, narrow.data(), needed, nullptr, used_default_out);
    if (used_default) {
        raise_no_translation();
    }
    return narrow;
}

} // namespace quen::um::executables::updater
