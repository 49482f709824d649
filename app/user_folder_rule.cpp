/*
 * Judges a folder that a user's setting names by what opening it reaches. Relative and device-form
 * paths, folders that cannot be opened, and links on the way end the judgement before any
 * comparison is made. After that, the opened folder and every folder above it are matched against
 * the machine's folders, then the user's own profile, then the folder of all profiles and the
 * other recorded profiles, in that order. open_region resolves each recorded folder, way_of
 * gathers the opened folder's ancestry, and lies_in matches the two by text or by identity.
 */
#include "app/user_folder_rule.hpp"

#include "platform/file_identity.hpp"
#include "platform/final_path.hpp"
#include "platform/path_text.hpp"
#include "platform/reparse_link.hpp"
#include "platform/unique_resource.hpp"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

// Sharing everything lets the probe open a folder that another process holds open, and keeps the
// probe from locking others out while it looks.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool starts_with(std::wstring_view text, std::wstring_view prefix)
{
    // A prefix longer than the text never matches; otherwise only the first prefix.size()
    // characters are compared, with the same path_text_equal used for every path here.
    return text.size() >= prefix.size() && path_text_equal(text.substr(0, prefix.size()), prefix);
}

unique_hfile open_folder(const std::wstring& path, DWORD flags)
{
    // Only attributes are requested, which is enough for identity_of and final_path_of;
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder at all. Without
    // FILE_FLAG_OPEN_REPARSE_POINT in flags, a link is followed to its target.
    return unique_hfile(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
}

// A folder of the machine, or a profile, as it resolves now: its final path
// and its identity.
struct region {
    std::wstring path;
    std::optional<file_identity> identity;
};

std::optional<region> open_region(const std::wstring& text)
{
    // An empty record yields no region, so lies_in answers false for it, as for a cleared
    // own_profile.
    if (text.empty()) {
        return std::nullopt;
    }
    const unique_hfile handle = open_folder(text, 0);
    if (!handle) {
        // A folder that is not there holds nothing; its text still counts.
        const auto full = full_path_text(text);
        return full ? std::optional<region>(region{without_trailing_separator(*full), std::nullopt}) : std::nullopt;
    }
    const auto final_path = final_path_of(handle.get());
    // Opened with links followed, so the region is where the recorded folder really resolves; the
    // text is kept only when final_path_of fails.
    return region{without_trailing_separator(final_path.value_or(text)), identity_of(handle.get())};
}

// The opened folder and every folder above it on its final path.
struct opened_way {
    std::wstring final_path;
    std::vector<file_identity> identities;
};

opened_way way_of(const std::wstring& final_path, const file_identity& own)
{
    opened_way way{final_path, {own}};
    fs::path above = fs::path(final_path).parent_path();
    for (fs::path previous; !above.empty() && above != previous; previous = above, above = above.parent_path()) {
        const unique_hfile handle = open_folder(above.native(), 0);
        if (handle) {
            if (const auto identity = identity_of(handle.get())) {
                way.identities.push_back(*identity);
            }
        }
    }
    return way;
}

bool lies_in(const opened_way& way, const std::optional<region>& area)
{
    if (!area) {
        return false;
    }
    if (is_same_or_below(way.final_path, area->path)) {
        return true;
    }
    // Matches when the region folder is the opened folder or one of its ancestors under another
    // spelling; a region without identity, such as a missing folder, matches only by text.
    for (const file_identity& identity : way.identities) {
        if (area->identity && identity == *area->identity) {
            return true;
        }
    }
    return false;
}

} // namespace

judged_user_folder judge_user_folder(const fs::path& folder, user_folder_reach reach,
                                     const machine_folder_records& machine)
{
    if (!folder.is_absolute()) {
        return {user_folder_verdict::not_absolute, {}};
    }
    const auto full = full_path_text(folder.native());
    // The full path is taken first, so the prefix test sees resolved text; a device form is
    // refused before anything is opened, even when it names an existing folder.
    if (!full || starts_with(*full, L"\\\\?\\") || starts_with(*full, L"\\\\.\\")) {
        return {user_folder_verdict::not_absolute, {}};
    }
    const std::wstring path = without_trailing_separator(*full);

    // The link itself is opened rather than its target, so a link at the folder's own place shows
    // on the handle.
    const unique_hfile handle = open_folder(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!handle) {
        return {user_folder_verdict::cannot_open, {}};
    }
    DWORD attributes = 0;
    const auto identity = identity_of(handle.get(), &attributes);
    if (!identity) {
        return {user_folder_verdict::cannot_open, {}};
    }
    // Wine opens what a host link names even when asked not to; the path's
    // own attributes still show the link.
    if (opened_entry_is_link(handle.get()) || path_is_link(path)) {
        return {user_folder_verdict::link_on_path, {}};
    }
    // Reached only after the link checks, so a link to a file reads link_on_path, not cannot_open.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return {user_folder_verdict::cannot_open, {}};
    }
    const auto final_path = final_path_of(handle.get());
    if (!final_path) {
        return {user_folder_verdict::cannot_open, {}};
    }

    // Without a link on the way, the folder's final path is its root's final
    // path (a mapped drive names its share there) followed by its own names.
    const fs::path long_path(long_path_text(path));
    // Example: for C:\Users\me\x with a root whose final path is R, expected is R\Users\me\x; a
    // junction at C:\Users\me leading elsewhere makes the opened final path differ. A root that
    // cannot be opened or resolved refuses the folder as cannot_open.
    const unique_hfile root = open_folder(long_path.root_path().native(), 0);
    const auto root_final = root ? final_path_of(root.get()) : std::nullopt;
    if (!root_final) {
        return {user_folder_verdict::cannot_open, {}};
    }
    const std::wstring expected = without_trailing_separator((fs::path(*root_final) / long_path.relative_path()).native());
    const std::wstring opened = without_trailing_separator(*final_path);
    if (!path_text_equal(expected, opened)) {
        return {user_folder_verdict::link_on_path, {}};
    }

    // The way starts from the opened final path and the identity already read, so the comparisons
    // see what was opened, not the setting's text.
    const opened_way way = way_of(opened, *identity);
    // Machine folders come first, so their verdict wins over any profile verdict.
    for (const std::wstring& machine_folder : machine.machine_folders) {
        if (lies_in(way, open_region(machine_folder))) {
            return {user_folder_verdict::machine_folder, {}};
        }
    }
    const bool in_own_profile = lies_in(way, open_region(machine.own_profile));
    if (!in_own_profile) {
        if (lies_in(way, open_region(machine.profiles_folder))) {
            return {user_folder_verdict::other_users_profile, {}};
        }
        for (const std::wstring& profile : machine.other_profiles) {
            if (lies_in(way, open_region(profile))) {
                return {user_folder_verdict::other_users_profile, {}};
            }
        }
        // Only here does reach matter; with any_other_folder, a folder outside every profile falls
        // through to acceptance.
        if (reach == user_folder_reach::own_profile) {
            return {user_folder_verdict::outside_own_profile, {}};
        }
    }
    return {user_folder_verdict::accepted, fs::path(opened)};
}

judged_user_folder judge_user_folder(const fs::path& folder, user_folder_reach reach)
{
    // Reads the machine's records anew on every call.
    return judge_user_folder(folder, reach, read_machine_folder_records());
}

const char* describe(user_folder_verdict verdict) noexcept
{
    switch (verdict) {
    case user_folder_verdict::accepted:
        return "it is accepted";
    case user_folder_verdict::not_absolute:
        return "it is not an absolute path";
    case user_folder_verdict::cannot_open:
        return "it cannot be opened as a folder";
    case user_folder_verdict::link_on_path:
        return "a junction or symbolic link lies on its path";
    case user_folder_verdict::machine_folder:
        return "it lies in a folder of the machine";
    case user_folder_verdict::other_users_profile:
        return "it lies in another user's profile";
    case user_folder_verdict::outside_own_profile:
        return "it lies outside the user's own profile";
    }
    // Reached only for a value that matches no enumerator.
    return "";
}

} // namespace quen::um::executables::updater
