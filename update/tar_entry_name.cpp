/*
 * Turns a tar entry's narrow name into a wide path, decoding with the code page the runtime's
 * narrow file functions would use. An empty name gives an empty path, and bytes invalid in that
 * code page raise system_error.
 */
#include "update/tar_entry_name.hpp"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <string>
#include <system_error>

namespace quen::um::executables::updater {
namespace {

// The same choice as the narrow file functions of the runtime make, so a name
// means here what it would mean to them.
UINT file_system_code_page()
{
    // The locale name is lowercased and searched for "utf-8" or "utf8". Otherwise the choice
    // follows whether the file APIs are set to ANSI or OEM.
    if (const char* locale = std::setlocale(LC_CTYPE, nullptr)) {
        std::string lower(locale);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos) {
            return CP_UTF8;
        }
    }
    return AreFileApisANSI() ? CP_ACP : CP_OEMCP;
}

} // namespace

std::filesystem::path decode_tar_entry_name(std::string_view name)
{
    if (name.empty()) {
        return {};
    }
    const UINT code_page = file_system_code_page();
    const int size = static_cast<int>(name.size());
    // The first call, with no buffer, returns the wide length. MB_ERR_INVALID_CHARS makes invalid
    // bytes fail instead of being replaced, and that failure is raised with the system's error
    // code.
    const int needed = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
    if (needed <= 0) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "MultiByteToWideChar");
    }
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, name.data(), size, wide.data(), needed);
    return std::filesystem::path(std::move(wide));
}

} // namespace quen::um::executables::updater
