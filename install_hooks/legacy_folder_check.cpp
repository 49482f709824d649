#include "install_hooks/legacy_folder_check.hpp"

#include "branding/product_names.hpp"
#include "app/known_folder_path.hpp"
#include "platform/final_path.hpp"
#include "platform/opened_folder.hpp"
#include "platform/path_text.hpp"
#include "platform/reparse_link.hpp"

#include <windows.h>

#include <knownfolders.h>

#include <algorithm>
#include <functional>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace quen::um::executables::updater {
namespace {

constexpr std::array<const wchar_t*, 5> program_file_names{launcher_image_name, updater_image_name,
                                                            legacy_client_image_name, core_image_name,
                                                            uninstaller_image_name};

// Folders that only administrators may change: nothing inside them is the
// user's to remove. Looked up, never spelled out: the system may live on
// another drive or under another name.
constexpr std::array machine_folder_ids{&FOLDERID_Windows,         &FOLDERID_System,
                                        &FOLDERID_SystemX86,       &FOLDERID_ProgramData,
                                        &FOLDERID_ProgramFiles,    &FOLDERID_ProgramFilesX86,
                                        &FOLDERID_ProgramFilesX64, &FOLDERID_ProgramFilesCommon,
                                        &FOLDERID_ProgramFilesCommonX86};

// The user's own folders: a folder that holds one of them is not an earlier
// installation, whatever file was put into it.
constexpr std::array user_folder_ids{&FOLDERID_Profile,     &FOLDERID_LocalAppData, &FOLDERID_RoamingAppData,
                                     &FOLDERID_Desktop,     &FOLDERID_Documents,    &FOLDERID_Downloads,
                                     &FOLDERID_UserProfiles, &FOLDERID_Public};

// Short (8.3) names would slip past the comparison with the known folders.
std::optional<std::wstring> full_path(const std::wstring& path)
{
    const auto full = full_path_text(path);
    return full ? std::optional<std::wstring>(without_trailing_separator(long_path_text(*full))) : std::nullopt;
}

// The folder as the file system names it, when it opens: the machine's
// folders are compared with what an opened folder's handle shows, which
// resolves every other spelling (under Wine also a "Z:\..." path through the
// host's root).
std::optional<std::wstring> resolved_path(const std::wstring& folder)
{
    const auto opened = opened_folder::open(folder);
    return opened ? std::optional<std::wstring>(opened->final_path()) : std::nullopt;
}

template <std::size_t count>
std::vector<std::wstring> known_folders(const std::array<const GUID*, count>& ids)
{
    std::vector<std::wstring> folders;
    for (const GUID* id : ids) {
        if (const auto folder = get_known_folder_path(*id)) {
            if (auto full = full_path(*folder)) {
                if (auto resolved = resolved_path(*full); resolved && *resolved != *full) {
                    folders.push_back(std::move(*resolved));
                }
                folders.push_back(std::move(*full));
            }
        }
    }
    return folders;
}

std::optional<std::wstring> known_folder(const GUID& id)
{
    const auto folder = get_known_folder_path(id);
    return folder ? full_path(*folder) : std::nullopt;
}

std::optional<std::wstring> temporary_folder()
{
    std::array<wchar_t, MAX_PATH + 1> temp{};
    const DWORD length = GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
    if (length == 0 || length >= temp.size()) {
        return std::nullopt;
    }
    return full_path(std::wstring(temp.data(), length));
}

// Every folder on the way, the folder itself included: a link anywhere would
// send the removal somewhere the path does not show.
bool link_on_the_way(const std::filesystem::path& full)
{
    std::filesystem::path on_the_way = full.root_path();
    for (const std::filesystem::path& part : full.relative_path()) {
        if (part.empty()) {
            continue;
        }
        on_the_way /= part;
        if (path_is_link(on_the_way)) {
            return true;
        }
    }
    return false;
}

bool is_root(const std::filesystem::path& normal)
{
    const bool is_unc = normal.root_name().native().starts_with(L"\\\\");
    const auto components = std::distance(normal.relative_path().begin(), normal.relative_path().end());
    return components == 0 || (is_unc && components <= 1);
}

// The rule, on the folder's full path as given and, where it was opened, on
// the path that its handle shows: what the later steps act on.
legacy_folder_verdict judge(const std::filesystem::path& folder, const std::optional<std::wstring>& resolved,
                            const std::function<bool(const wchar_t*)>& holds_plain_file)
{
    if (!folder.is_absolute()) {
        return legacy_folder_verdict::not_absolute;
    }
    const auto full = full_path(folder.native());
    if (!full) {
        return legacy_folder_verdict::not_absolute;
    }
    const std::filesystem::path normal(*full);
    if (is_root(normal) || (resolved && is_root(std::filesystem::path(*resolved)))) {
        return legacy_folder_verdict::drive_root;
    }
    // Before the links: a folder of the machine or of another user in
    // another spelling is theirs whatever way leads there.
    for (const auto& machine_folder : known_folders(machine_folder_ids)) {
        if (is_same_or_below(*full, machine_folder) || (resolved && is_same_or_below(*resolved, machine_folder))) {
            return legacy_folder_verdict::machine_folder;
        }
    }
    // Below the folder of all profiles, only the user's own profile is
    // theirs (the folder of all profiles holds the user's: see below).
    const auto profiles = known_folder(FOLDERID_UserProfiles);
    const auto own_profile = known_folder(FOLDERID_Profile);
    for (const std::wstring* path : {&*full, resolved ? &*resolved : nullptr}) {
        if (path != nullptr && profiles && is_same_or_below(*path, *profiles) && !path_text_equal(*path, *profiles) &&
            !(own_profile && is_same_or_below(*path, *own_profile))) {
            return legacy_folder_verdict::other_users_profile;
        }
    }
    // The handle names another folder than the path: a link lies on the way.
    if (link_on_the_way(normal) || (resolved && !path_text_equal(*resolved, *full))) {
        return legacy_folder_verdict::link_on_path;
    }
    auto user_folders = known_folders(user_folder_ids);
    if (auto temp = temporary_folder()) {
        user_folders.push_back(std::move(*temp));
    }
    for (const auto& user_folder : user_folders) {
        if (is_same_or_below(user_folder, *full)) {
            return legacy_folder_verdict::holds_user_folder;
        }
    }
    if (std::none_of(program_file_names.begin(), program_file_names.end(), holds_plain_file)) {
        return legacy_folder_verdict::no_earlier_installation;
    }
    return legacy_folder_verdict::accepted;
}

} // namespace

bool holds_plain_file(const opened_folder& folder, const wchar_t* name)
{
    const unique_hfile file = folder.open_own_entry(name, FILE_READ_ATTRIBUTES, share_everything);
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return file && GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof(tag)) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

legacy_folder_verdict judge_legacy_folder(const opened_folder& folder, const std::filesystem::path& as_given)
{
    return judge(as_given, folder.final_path(),
                 [&folder](const wchar_t* name) { return holds_plain_file(folder, name); });
}

legacy_folder_verdict judge_legacy_folder(const std::filesystem::path& folder)
{
    if (folder.is_absolute()) {
        if (const auto opened = opened_folder::open(folder)) {
            return judge_legacy_folder(*opened, folder);
        }
    }
    return judge(folder, std::nullopt, [](const wchar_t*) { return false; });
}

const char* describe(legacy_folder_verdict verdict) noexcept
{
    switch (verdict) {
    case legacy_folder_verdict::accepted:
        return "it holds an earlier installation";
    case legacy_folder_verdict::not_absolute:
        return "it is not an absolute path";
    case legacy_folder_verdict::drive_root:
        return "it is the root of a drive";
    case legacy_folder_verdict::link_on_path:
        return "a junction or symbolic link lies on its path";
    case legacy_folder_verdict::machine_folder:
        return "it lies in a folder of the machine";
    case legacy_folder_verdict::other_users_profile:
        return "it lies in another user's profile";
    case legacy_folder_verdict::holds_user_folder:
        return "it is or holds a folder of the user's profile";
    case legacy_folder_verdict::no_earlier_installation:
        return "it holds no program file of the product";
    case legacy_folder_verdict::not_opened:
        return "it does not open as a folder with the user's rights";
    }
    return "";
}

} // namespace quen::um::executables::updater
