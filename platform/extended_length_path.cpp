#include "platform/extended_length_path.hpp"

#include "platform/path_text.hpp"

#include <string_view>

namespace quen::um::executables::updater {
namespace {

bool starts_with(std::wstring_view text, std::wstring_view prefix) noexcept
{
    return text.substr(0, prefix.size()) == prefix;
}

bool is_in_extended_or_device_form(std::wstring_view path) noexcept
{
    return starts_with(path, L"\\\\?\\") || starts_with(path, L"\\\\.\\") || starts_with(path, L"\\??\\");
}

} // namespace

std::wstring extended_length_path(const std::filesystem::path& path)
{
    const std::wstring& text = path.native();
    if (text.size() < extended_length_from || is_in_extended_or_device_form(text)) {
        return text;
    }
    // The system's own reading of the plain path, so that the extended form
    // names the entry that the plain one names where the length is allowed.
    const auto full = full_path_text(text);
    if (!full) {
        return text;
    }
    if (is_in_extended_or_device_form(*full)) {
        return *full; // "//?/..." and the like come back in that form
    }
    if (starts_with(*full, L"\\\\")) {
        return L"\\\\?\\UNC\\" + full->substr(2);
    }
    if (full->size() >= 3 && (*full)[1] == L':' && (*full)[2] == L'\\') {
        return L"\\\\?\\" + *full;
    }
    return text;
}

std::wstring without_extended_length_prefix(std::wstring path)
{
    if (starts_with(path, L"\\\\?\\UNC\\")) {
        return L"\\\\" + path.substr(8);
    }
    if (starts_with(path, L"\\\\?\\")) {
        return path.substr(4);
    }
    return path;
}

} // namespace quen::um::executables::updater
