#include "platform/remove_tree.hpp"

#include "platform/extended_length_path.hpp"
#include "platform/file_identity.hpp"
#include "platform/final_path.hpp"
#include "platform/folder_listing.hpp"
#include "platform/opened_folder.hpp"
#include "platform/relative_open.hpp"
#include "platform/reparse_link.hpp"
#include "platform/unique_resource.hpp"

#include <windows.h>

#include <cstddef>
#include <string>
#include <system_error>
#include <vector>

namespace quen::um::executables::updater {
namespace {

[[noreturn]] void raise_removal(const std::filesystem::path& path, DWORD code)
{
    throw std::filesystem::filesystem_error("remove_all", path,
                                            std::error_code(static_cast<int>(code), std::system_category()));
}

bool means_absent(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

constexpr DWORD removal_access = DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

// The entry itself, never what a link points to: on Windows the open stops
// at a reparse point; under Wine it does not, which the final path shows.
unique_hfile open_entry(const std::filesystem::path& path)
{
    return unique_hfile(CreateFileW(extended_length_path(path).c_str(), removal_access, share_everything, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::wstring final_path_of(HANDLE entry, const std::filesystem::path& path)
{
    auto final_path = updater::final_path_of(entry);
    if (!final_path) {
        raise_removal(path, GetLastError());
    }
    return std::move(*final_path);
}

bool same_path(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

void set_attributes(HANDLE entry, const std::filesystem::path& path, DWORD attributes)
{
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    if (!SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof(basic))) {
        raise_removal(path, GetLastError());
    }
}

void delete_by_handle(HANDLE entry, const std::filesystem::path& path)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof(disposition))) {
        raise_removal(path, GetLastError());
    }
}

// How much went, and whether the tree keeps an entry that was passed over
// (and with it the folders that hold it).
struct removal_count {
    std::uintmax_t removed = 0;
    bool kept = false;
};

removal_count remove_opened_entry(unique_hfile entry, const std::filesystem::path& path,
                                  const std::wstring& expected_final_path, const passed_over_entry& pass_over);

// A folder's entries are opened by name inside the folder's own handle, so a
// folder on the way renamed or replaced meanwhile is never followed.
removal_count remove_entry_in(HANDLE folder_handle, const std::wstring& name, const std::filesystem::path& path,
                              const std::wstring& expected_final_path, const passed_over_entry& pass_over)
{
    unique_hfile entry = open_relative(folder_handle, name, removal_access, share_everything, relative_disposition::open);
    if (!entry) {
        const DWORD code = GetLastError();
        if (means_absent(code)) {
            return {};
        }
        raise_removal(path, code);
    }
    return remove_opened_entry(std::move(entry), path, expected_final_path, pass_over);
}

// Read through the folder's own handle: no second open by name, which the
// handle's delete access would make a sharing violation, and no chance of
// reading another folder put in its place.
removal_count remove_folder_contents(HANDLE folder_handle, const std::filesystem::path& folder,
                                     const std::wstring& folder_final_path, const passed_over_entry& pass_over)
{
    const auto entries = list_folder(folder_handle);
    if (!entries) {
        raise_removal(folder, GetLastError());
    }
    removal_count count;
    for (const auto& entry : *entries) {
        const removal_count below = remove_entry_in(folder_handle, entry.name, folder / entry.name,
                                                    folder_final_path + L"\\" + entry.name, pass_over);
        count.removed += below.removed;
        count.kept = count.kept || below.kept;
    }
    return count;
}

// Clears the read-only attribute that would refuse the deletion, then marks
// the entry for deletion through its handle.
void delete_entry(HANDLE entry, const std::filesystem::path& path, DWORD attributes)
{
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        set_attributes(entry, path, attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    delete_by_handle(entry, path);
}

removal_count remove_opened_entry(unique_hfile entry, const std::filesystem::path& path,
                                  const std::wstring& expected_final_path, const passed_over_entry& pass_over)
{
    // A handle that names another entry than the one asked for went through
    // a link; deleting it would delete the link's target.
    if (!same_path(final_path_of(entry.get(), path), expected_final_path)) {
        raise_removal(path, error_reparse_point_encountered);
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &tag, sizeof(tag))) {
        raise_removal(path, GetLastError());
    }
    removal_count count;
    const bool is_link = counts_as_link(tag.FileAttributes, tag.ReparseTag, true);
    if (!is_link && (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        count = remove_folder_contents(entry.get(), path, expected_final_path, pass_over);
    } else if (pass_over && has_other_names(entry.get())) {
        pass_over(path);
        return {0, true};
    }
    if (count.kept) {
        return count;
    }
    delete_entry(entry.get(), path, tag.FileAttributes);
    ++count.removed;
    return count;
}

// Where the entry must turn out to be: its folder's final path (links above
// the tree are the caller's business) and its own name.
std::wstring expected_final_path_of(const std::filesystem::path& path)
{
    const std::filesystem::path absolute = std::filesystem::absolute(path);
    const unique_hfile parent(CreateFileW(extended_length_path(absolute.parent_path()).c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!parent) {
        raise_removal(path, GetLastError());
    }
    std::wstring folder = final_path_of(parent.get(), path);
    if (!folder.empty() && folder.back() == L'\\') {
        folder.pop_back();
    }
    return folder + L"\\" + absolute.filename().wstring();
}

} // namespace

std::uintmax_t remove_tree(const std::filesystem::path& path)
{
    if (GetFileAttributesW(extended_length_path(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (means_absent(code)) {
            return 0;
        }
        raise_removal(path, code);
    }
    const std::wstring expected = expected_final_path_of(path);
    unique_hfile entry = open_entry(path);
    if (!entry) {
        const DWORD code = GetLastError();
        if (means_absent(code)) {
            return 0;
        }
        raise_removal(path, code);
    }
    return remove_opened_entry(std::move(entry), path, expected, {}).removed;
}

std::uintmax_t remove_tree(const opened_folder& folder, const passed_over_entry& pass_over)
{
    const std::filesystem::path path(folder.final_path());
    const removal_count count = remove_folder_contents(folder.handle(), path, folder.final_path(), pass_over);
    if (count.kept) {
        return count.removed;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(folder.handle(), FileAttributeTagInfo, &tag, sizeof(tag))) {
        raise_removal(path, GetLastError());
    }
    delete_entry(folder.handle(), path, tag.FileAttributes);
    return count.removed + 1;
}

} // namespace quen::um::executables::updater
