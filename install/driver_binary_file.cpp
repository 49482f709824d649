#include "install/driver_binary_file.hpp"

#include <windows.h>

namespace quen::um::executables::updater {
namespace {

bool starts_with_ignoring_case(std::wstring_view text, std::wstring_view prefix)
{
    // Only the first prefix.size() characters are compared, ignoring case, so "\systemroot\"
    // matches too; the size check keeps the comparison inside text.
    return text.size() >= prefix.size() &&
           CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

bool is_drive_absolute(std::wstring_view text)
{
    const auto letter = text.empty() ? L'\0' : text[0];
    const bool is_letter = (letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z');
    // Needs a letter, a colon and a separator: "C:\x" passes, while "C:x", which is relative to
    // that drive's current folder, does not.
    return text.size() >= 3 && is_letter && text[1] == L':' && (text[2] == L'\\' || text[2] == L'/');
}

} // namespace

std::optional<std::filesystem::path> driver_binary_file(std::wstring_view binary_path,
                                                        const std::filesystem::path& windows_folder)
{
    constexpr std::wstring_view nt_prefix = L"\\??\\";
    constexpr std::wstring_view system_root_prefix = L"\\SystemRoot\\";
    if (starts_with_ignoring_case(binary_path, nt_prefix)) {
        const auto rest = binary_path.substr(nt_prefix.size());
        if (is_drive_absolute(rest)) {
            return std::filesystem::path(rest);
        }
        return std::nullopt;
    }
    if (is_drive_absolute(binary_path)) {
        return std::filesystem::path(binary_path);
    }
    // Both forms still to come are joined to the folder, so an empty folder ends the mapping here.
    if (windows_folder.empty()) {
        return std::nullopt;
    }
    if (starts_with_ignoring_case(binary_path, system_root_prefix)) {
        return windows_folder / binary_path.substr(system_root_prefix.size());
    }
    // What is left is a path relative to the Windows folder, unless it is
    // rooted, names a drive or a device, or still holds quotes or variables.
    if (binary_path.empty() || binary_path[0] == L'\\' || binary_path[0] == L'/' ||
        binary_path.find_first_of(L":\"%") != std::wstring_view::npos) {
        return std::nullopt;
    }
    return windows_folder / binary_path;
}

} // namespace quen::um::executables::updater
