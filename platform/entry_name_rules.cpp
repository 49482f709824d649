/*
 * Decides whether one path component is a name that Windows would take literally. It refuses "..",
 * a name ending in '.' or ' ', a control character, a separator or reserved punctuation, and any
 * reserved device or console name once the extension and the blanks before it are cut off.
 * is_refused_component lets the empty name and "." through, and is_plain_entry_name refuses those
 * as well.
 */
#include "platform/entry_name_rules.hpp"

#include <windows.h>

#include <algorithm>
#include <array>

namespace quen::um::executables::updater {
namespace {

// The Win32 path functions take these as devices wherever they stand in a
// path, also with an extension ("nul.txt") and with blanks before it.
constexpr std::array<std::wstring_view, 30> device_names{
    L"CON",  L"PRN",  L"AUX",  L"NUL",  L"COM0", L"COM1", L"COM2", L"COM3",    L"COM4",     L"COM5",
    L"COM6", L"COM7", L"COM8", L"COM9", L"LPT0", L"LPT1", L"LPT2", L"LPT3",    L"LPT4",     L"LPT5",
    L"LPT6", L"LPT7", L"LPT8", L"LPT9", L"COM\u00B9", L"COM\u00B2", L"COM\u00B3", L"LPT\u00B9", L"LPT\u00B2",
    L"LPT\u00B3"};
constexpr std::array<std::wstring_view, 2> console_names{L"CONIN$", L"CONOUT$"};

// Ordinal comparison that ignores letter case, with no locale rules, so "nul" matches "NUL". The
// lengths are passed, so the views need no terminator.
bool same_name(std::wstring_view a, std::wstring_view b) noexcept
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
        CSTR_EQUAL;
}

bool is_device_name(std::wstring_view component) noexcept
{
    // Cuts at the first dot, so "nul.tar.gz" is tested as "nul". With no dot, find gives npos and
    // substr keeps the whole component.
    std::wstring_view base = component.substr(0, component.find(L'.'));
    // Blanks before the extension do not hide a device: "COM1 .txt" is tested as "COM1".
    while (!base.empty() && base.back() == L' ') {
        base.remove_suffix(1);
    }
    const auto matches = [base](std::wstring_view device) { return same_name(base, device); };
    return std::any_of(device_names.begin(), device_names.end(), matches) ||
        std::any_of(console_names.begin(), console_names.end(), matches);
}

bool has_forbidden_character(std::wstring_view component) noexcept
{
    return std::any_of(component.begin(), component.end(), [](wchar_t c) {
        return c < 0x20 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'|' || c == L'?' || c == L'*' ||
            c == L'\\' || c == L'/';
    });
}

} // namespace

bool is_refused_component(std::wstring_view component) noexcept
{
    // The empty name and "." are left to the caller here, so they are not refused.
    if (component.empty() || component == L".") {
        return false;
    }
    return component == L".." || component.back() == L'.' || component.back() == L' ' ||
        has_forbidden_character(component) || is_device_name(component);
}

bool is_plain_entry_name(std::wstring_view component) noexcept
{
    return !component.empty() && component != L"." && !is_refused_component(component);
}

} // namespace quen::um::executables::updater
