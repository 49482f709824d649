/*
 * Decides whether a folder may be removed as an earlier installation and returns a verdict, which
 * describe turns into text. judge_legacy_folder runs its checks in a fixed order: absolute path,
 * normalisation, drive or share root, protected folders, and last the legacy client file. The
 * protected folders pass through the same full_path as the candidate. Both sides of the
 * case-insensitive comparison therefore have long names and no trailing separator.
 */
#include "install/legacy_folder_check.hpp"

#include "branding/product_names.hpp"
#include "platform/known_folder.hpp"

#include <windows.h>

#include <knownfolders.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace quen::um::executables::updater {
namespace {

// Returns the absolute, long-name form without trailing separators, or nullopt when
// GetFullPathNameW fails.
std::optional<std::wstring> full_path(const std::wstring& path)
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // When the buffer is big enough, the call returns the length without the terminator;
        // otherwise it returns the size needed with the terminator. A 300-character result first
        // reports 301, the buffer grows to 301, and the second call returns 300.
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (length == 0) {
            return std::nullopt;
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(length);
    }
    // Short (8.3) names would slip past the comparison with the known folders.
    std::wstring long_form(buffer.size() + MAX_PATH, L'\0');
    const DWORD length = GetLongPathNameW(buffer.c_str(), long_form.data(), static_cast<DWORD>(long_form.size()));
    if (length != 0 && length < long_form.size()) {
        long_form.resize(length);
        buffer = std::move(long_form);
    }
    // Stops at three characters so that a root such as "C:\" stays whole, while "C:\Old\" becomes
    // "C:\Old".
    while (buffer.size() > 3 && (buffer.back() == L'\\' || buffer.back() == L'/')) {
        buffer.pop_back();
    }
    return buffer;
}

bool equal_ignoring_case(std::wstring_view a, std::wstring_view b)
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Whether `inner` is `outer` or lies below it.
bool is_same_or_below(const std::wstring& inner, const std::wstring& outer)
{
    // The prefix must match and then end at a separator: "C:\Users\Al" is not above
    // "C:\Users\Alice", since the next character there is 'i'.
    if (inner.size() < outer.size() || !equal_ignoring_case(std::wstring_view(inner).substr(0, outer.size()), outer)) {
        return false;
    }
    return inner.size() == outer.size() || outer.back() == L'\\' || inner[outer.size()] == L'\\';
}

// Rebuilt on each call; a known folder that cannot be looked up or normalised is left out rather
// than failing.
std::vector<std::wstring> protected_folders()
{
    static const std::array<const GUID*, 15> ids = {
        &FOLDERID_Windows,      &FOLDERID_System,      &FOLDERID_SystemX86,   &FOLDERID_ProgramFiles,
        &FOLDERID_ProgramFilesX86, &FOLDERID_ProgramFilesCommon, &FOLDERID_ProgramData, &FOLDERID_UserProfiles,
        &FOLDERID_Public,       &FOLDERID_Profile,     &FOLDERID_LocalAppData, &FOLDERID_RoamingAppData,
        &FOLDERID_Desktop,      &FOLDERID_Documents,   &FOLDERID_Downloads,
    };
    std::vector<std::wstring> folders;
    for (const GUID* id : ids) {
        if (const auto folder = get_known_folder_path(*id)) {
            if (auto full = full_path(*folder)) {
                folders.push_back(std::move(*full));
            }
        }
    }
    // A zero or too long length leaves the temporary folder out; its trailing backslash is trimmed
    // by full_path.
    std::array<wchar_t, MAX_PATH + 1> temp{};
    if (const DWORD length = GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
        length != 0 && length < temp.size()) {
        if (auto full = full_path(std::wstring(temp.data(), length))) {
            folders.push_back(std::move(*full));
        }
    }
    return folders;
}

} // namespace

legacy_folder_verdict judge_legacy_folder(const std::filesystem::path& folder)
{
    if (!folder.is_absolute()) {
        return legacy_folder_verdict::not_absolute;
    }
    const auto full = full_path(folder.native());
    if (!full) {
        return legacy_folder_verdict::not_absolute;
    }
    const std::filesystem::path normal(*full);
    // For a share, "\\server\share" has root name "\\server" and relative path "share", so one
    // component is still the share's root.
    const bool is_unc = normal.root_name().native().starts_with(L"\\\\");
    const auto components = std::distance(normal.relative_path().begin(), normal.relative_path().end());
    if (components == 0 || (is_unc && components <= 1)) {
        return legacy_folder_verdict::drive_root;
    }
    // The candidate is refused when a protected folder is the candidate itself or lies below it.
    // The Desktop, or the parent of the local application data folder, is refused here, while a
    // folder inside them passes this check.
    for (const auto& protected_folder : protected_folders()) {
        if (is_same_or_below(protected_folder, *full)) {
            return legacy_folder_verdict::system_folder;
        }
    }
    // The client must exist directly in the folder; a directory of that name or a failed lookup
    // counts as missing.
    const DWORD attributes = GetFileAttributesW((normal / legacy_client_image_name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return legacy_folder_verdict::no_legacy_client;
    }
    return legacy_folder_verdict::remove;
}

const char* describe(legacy_folder_verdict verdict) noexcept
{
    switch (verdict) {
    case legacy_folder_verdict::remove:
        return "it holds the legacy client";
    case legacy_folder_verdict::not_absolute:
        return "it is not an absolute path";
    case legacy_folder_verdict::drive_root:
        return "it is the root of a drive";
    case legacy_folder_verdict::system_folder:
        return "it is or holds a folder of the system or of the user's profile";
    case legacy_folder_verdict::no_legacy_client:
        return "it holds no tarvendo-client.exe";
    }
    return "";
}

} // namespace quen::um::executables::updater
