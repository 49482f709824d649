/*
 * A folder held by its handle, with the final path it had when it was opened (kept without a
 * trailing separator) and its file identity. Entries are then opened relative to that handle, and
 * each one is refused unless it is not a link and its final path equals the folder's final path
 * joined with its name. open starts from a path, open_inside opens a child through the parent's
 * open_own_entry, and still_in_place reopens the recorded final path to see whether the same
 * folder still stands there. for_each_entry lists through the handle, never by name.
 */
#include "platform/opened_folder.hpp"

#include "platform/extended_length_path.hpp"
#include "platform/final_path.hpp"
#include "platform/folder_listing.hpp"
#include "platform/relative_open.hpp"
#include "platform/reparse_link.hpp"

#include <winternl.h>

#include <cstddef>
#include <system_error>

namespace quen::um::executables::updater {
namespace {

// Ordinal, case-insensitive comparison (the TRUE argument), so "C:\Data" and "c:\data" match
// without depending on the locale.
bool same_text(std::wstring_view a, std::wstring_view b) noexcept
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// For example "C:\a\\" becomes "C:\a".
std::wstring without_trailing_separator(std::wstring path)
{
    // "C:\" keeps its separator: it is the root's own.
    while (path.size() > 3 && path.back() == L'\\') {
        path.pop_back();
    }
    return path;
}

// Carries the Win32 code under the system category, with the folder as the error's path.
[[noreturn]] void raise_listing(const char* what, const std::wstring& folder, DWORD code)
{
    throw std::filesystem::filesystem_error(what, folder,
                                            std::error_code(static_cast<int>(code), std::system_category()));
}

} // namespace

opened_folder::opened_folder(unique_hfile handle, std::wstring final_path, file_identity identity) noexcept
    : handle_(std::move(handle)), final_path_(std::move(final_path)), identity_(identity)
{
}

std::optional<opened_folder> opened_folder::open(const std::filesystem::path& path, DWORD access)
{
    // Backup semantics are needed to open a folder at all, and opening the reparse point itself
    // means that a link at the path is seen below rather than followed.
    unique_hfile handle(CreateFileW(extended_length_path(path).c_str(),
                                    access | FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                    share_everything, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
        return std::nullopt;
    }
    DWORD attributes = 0;
    const auto identity = identity_of(handle.get(), &attributes);
    if (!identity) {
        return std::nullopt;
    }
    // A file or a link at the path is refused with ERROR_CANT_ACCESS_FILE.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || opened_entry_is_link(handle.get())) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return std::nullopt;
    }
    auto final_path = final_path_of(handle.get());
    if (!final_path) {
        return std::nullopt;
    }
    // Stored without a separator so that path_of and still_in_place compare like with like.
    return opened_folder(std::move(handle), without_trailing_separator(std::move(*final_path)), *identity);
}

std::optional<opened_folder> opened_folder::open_inside(const opened_folder& parent, std::wstring_view name,
                                                       DWORD access)
{
    // open_own_entry already refuses a link and an entry that is not at the parent's final path
    // under this name, so the child's final path is taken as parent.path_of(name) instead of being
    // asked for again.
    unique_hfile handle = parent.open_own_entry(name, access | FILE_LIST_DIRECTORY | FILE_TRAVERSE, share_everything,
                                                relative_disposition::open, FILE_DIRECTORY_FILE);
    if (!handle) {
        return std::nullopt;
    }
    const auto identity = identity_of(handle.get());
    if (!identity) {
        return std::nullopt;
    }
    return opened_folder(std::move(handle), parent.path_of(name).native(), *identity);
}

std::filesystem::path opened_folder::path_of(std::wstring_view name) const
{
    // For example "C:\data" and "logs" give "C:\data\logs".
    return std::filesystem::path(final_path_) / name;
}

opened_folder opened_folder::duplicate() const
{
    unique_hfile copy;
    // The copy is not inheritable and keeps the same access; on failure the result holds an empty
    // handle instead of raising, so the caller must check it.
    if (!DuplicateHandle(GetCurrentProcess(), handle_.get(), GetCurrentProcess(), copy.put(), 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        copy.reset();
    }
    return opened_folder(std::move(copy), final_path_, identity_);
}

unique_hfile opened_folder::open_own_entry(std::wstring_view name, ACCESS_MASK access, DWORD share,
                                           relative_disposition disposition, ULONG options) const
{
    // FILE_READ_ATTRIBUTES is always added so that the attribute and tag query below can run.
    unique_hfile entry = open_relative(handle_.get(), name, access | FILE_READ_ATTRIBUTES, share, disposition, options);
    if (!entry) {
        return entry;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &tag, sizeof(tag))) {
        return {};
    }
    // Either refusal closes the opened entry through the empty return and reports
    // ERROR_CANT_ACCESS_FILE.
    if (counts_as_link(tag.FileAttributes, tag.ReparseTag, true) || !holds_own_entry(entry.get(), name)) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return {};
    }
    return entry;
}

bool opened_folder::holds_own_entry(HANDLE entry, std::wstring_view name) const
{
    const auto own = final_path_of(entry);
    // Compared with the final path recorded when this folder was opened, not with the folder's
    // present name.
    return own && same_text(*own, path_of(name).native());
}

bool opened_folder::still_in_place() const
{
    // The recorded path is opened anew, not the held handle, so this reports what stands at that
    // name now; false when nothing can be opened there.
    const unique_hfile again(CreateFileW(extended_length_path(final_path_).c_str(), FILE_READ_ATTRIBUTES,
                                         share_everything, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!again) {
        return false;
    }
    const auto identity = identity_of(again.get());
    const auto own = final_path_of(again.get());
    // The number alone: Wine derives a folder's creation time from the host's
    // change time, which moves with every entry made in it, and the number
    // cannot go to another folder while this handle keeps the folder.
    return identity && identity->index == identity_.index && own &&
        same_text(without_trailing_separator(*own), final_path_);
}

void opened_folder::for_each_entry(const std::function<void(const std::wstring& name, DWORD attributes)>& visit) const
{
    // Listing through the handle means a link put at the folder's path afterwards is never
    // followed; on failure it raises with the thread's last error.
    const auto entries = list_folder(handle_.get());
    if (!entries) {
        raise_listing("directory_iterator::directory_iterator", final_path_, GetLastError());
    }
    for (const auto& entry : *entries) {
        visit(entry.name, entry.attributes);
    }
}

} // namespace quen::um::executables::updater
