#include "transaction/staging_area.hpp"

#include "platform/extended_length_path.hpp"
#include "platform/file_identity.hpp"
#include "platform/final_path.hpp"
#include "platform/folder_listing.hpp"
#include "platform/opened_folder.hpp"
#include "platform/relative_open.hpp"
#include "platform/remove_tree.hpp"
#include "transaction/staged_commit_record.hpp"

#include <winternl.h>

#include <fmt/xchar.h>
#include <sddl.h>

#include <atomic>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

constexpr unsigned files_per_sub_folder = 256;

std::atomic<unsigned> area_counter{0};

void remove_quietly(const fs::path& path) noexcept
{
    try {
        remove_tree(path);
    } catch (const std::exception&) {
        // What could not go (a file still held, a link that cannot be removed
        // without reaching its target) stays; the next clean-up tries again.
    }
}

// True when the handle has the folder itself open, not what a link in its
// place points to: on Windows the open stops at a reparse point, which its
// attributes show; under Wine it goes through a host link, which the final
// path shows against the parent's own.
bool is_the_folder_itself(HANDLE folder, const fs::path& path) noexcept
{
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(folder, FileAttributeTagInfo, &tag, sizeof(tag)) ||
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    return handle_names_path(folder, path);
}

// Shared for reading and writing but not for deleting, so that nobody
// renames the folder away and puts another (or a link) in its place while it
// is held.
unique_hfile open_folder(const fs::path& path) noexcept
{
    return unique_hfile(CreateFileW(extended_length_path(path).c_str(),
                                    FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Creates the folder when it is missing and opens it as itself. A link in
// its place is removed as a link where the platform can do that; where it
// cannot (Wine's host links) the folder is refused, and the link's target is
// never entered either way.
unique_hfile create_and_hold_folder(const fs::path& path, SECURITY_ATTRIBUTES* security, DWORD& error) noexcept
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!CreateDirectoryW(extended_length_path(path).c_str(), security) && GetLastError() != ERROR_ALREADY_EXISTS) {
            error = GetLastError();
            return {};
        }
        unique_hfile folder = open_folder(path);
        if (!folder) {
            error = GetLastError();
            return {};
        }
        const bool link = is_link(path);
        if (!link && is_the_folder_itself(folder.get(), path)) {
            return folder;
        }
        folder.reset();
        if (!link) {
            // Some other entry than the one named, but no link that a
            // removal could take away by itself: nothing there is touched.
            error = static_cast<DWORD>(error_reparse_point_encountered);
            return {};
        }
        try {
            remove_tree(path);
        } catch (const fs::filesystem_error& e) {
            error = static_cast<DWORD>(e.code().value());
            return {};
        }
    }
    error = static_cast<DWORD>(error_reparse_point_encountered);
    return {};
}

// Elevated, only a record that proves to be the updater's own is worth its
// staged files; the rest are leftovers like any other. A process that cannot
// read the secret cannot judge a record, and leaves it to one that can.
bool holds_record_to_finish(const fs::path& area) noexcept
{
    try {
        const unique_hfile record(CreateFileW(extended_length_path(area / commit_record_name).c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!record) {
            return false;
        }
        if (!process_is_elevated()) {
            return true;
        }
        const auto secret = commit_secret_store().read();
        return secret && read_commit_record(record.get(), *secret);
    } catch (const std::bad_alloc&) {
        return true; // judged again by the next transaction
    }
}

// Listed through the root's own handle, which also lists it at any depth.
void remove_leftovers(const fs::path& root, HANDLE root_handle) noexcept
{
    std::optional<std::vector<listed_entry>> entries;
    try {
        entries = list_folder(root_handle);
    } catch (const std::bad_alloc&) {
    }
    if (!entries) {
        return; // the next transaction tries again
    }
    for (const auto& entry : *entries) {
        const fs::path leftover = root / entry.name;
        if (is_link(leftover)) {
            remove_quietly(leftover); // never looked into
            continue;
        }
        const fs::path lock = leftover / staging_lock_name;
        unique_hfile probe(CreateFileW(extended_length_path(lock).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!probe && GetLastError() == ERROR_SHARING_VIOLATION) {
            continue; // a live transaction of another process
        }
        probe.reset();
        // A commit that ended in the middle needs its staged files until the
        // next update has finished it.
        if (holds_record_to_finish(leftover)) {
            continue;
        }
        remove_quietly(leftover);
    }
}

// Elevated, the folders get a descriptor that keeps every other user out;
// otherwise they inherit what their place gives.
class folder_security {
public:
    folder_security() noexcept
    {
        if (!process_is_elevated()) {
            return;
        }
        descriptor_ = administrators_only_security_descriptor();
        attributes_.nLength = sizeof(attributes_);
        attributes_.lpSecurityDescriptor = descriptor_.get();
        attributes_.bInheritHandle = FALSE;
    }
    // False when an elevated process could not build its descriptor: staging
    // in a folder that others can write is what it must not do.
    bool usable() const noexcept { return !process_is_elevated() || descriptor_; }
    SECURITY_ATTRIBUTES* get() noexcept { return descriptor_ ? &attributes_ : nullptr; }

private:
    unique_hlocal descriptor_;
    SECURITY_ATTRIBUTES attributes_{};
};

} // namespace

staging_area::staging_area(fs::path root) : root_(std::move(root))
{
    folder_security security;
    if (!root_.is_absolute()) {
        error_ = root_.empty() ? ERROR_PATH_NOT_FOUND : ERROR_BAD_PATHNAME;
        return;
    }
    if (!security.usable()) {
        error_ = ERROR_ACCESS_DENIED;
        return;
    }
    root_handle_ = create_and_hold_folder(root_, security.get(), error_);
    if (!root_handle_) {
        return;
    }
    remove_leftovers(root_, root_handle_.get());
    for (int attempt = 0; attempt < 3 && !lock_; ++attempt) {
        folder_ = root_ / fmt::format(L"{}-{}-{}", GetCurrentProcessId(), GetTickCount64(), ++area_counter);
        if (!CreateDirectoryW(extended_length_path(folder_).c_str(), security.get())) {
            error_ = GetLastError();
            continue;
        }
        folder_handle_ = open_folder(folder_);
        if (!folder_handle_ || !is_the_folder_itself(folder_handle_.get(), folder_)) {
            error_ = folder_handle_ ? static_cast<DWORD>(error_reparse_point_encountered) : GetLastError();
            folder_handle_.reset();
            remove_quietly(folder_);
            continue;
        }
        // Closing the lock deletes it, also when the process dies, which is
        // what marks the folder as left over.
        const fs::path lock = folder_ / staging_lock_name;
        lock_.reset(CreateFileW(extended_length_path(lock).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (!lock_) {
            error_ = GetLastError();
            folder_handle_.reset();
            remove_quietly(folder_);
        }
    }
    if (!lock_) {
        folder_.clear();
        root_handle_.reset();
    }
}

staging_area::~staging_area()
{
    release();
}

fs::path staging_area::new_path(std::wstring_view suffix)
{
    const unsigned sub_folder = files_ / files_per_sub_folder;
    const fs::path place = folder_ / std::to_wstring(sub_folder);
    if (sub_folder >= sub_folders_) {
        // Inherits the folder's descriptor. Anything in its place that is not
        // a folder fails the create; a link put there later makes the
        // file's identity differ where the backend checks it.
        if (!CreateDirectoryW(extended_length_path(place).c_str(), nullptr)) {
            return {};
        }
        sub_folders_ = sub_folder + 1;
    }
    return place / fmt::format(L"{}.{}", ++files_, suffix);
}

void staging_area::keep_for_recovery() noexcept
{
    lock_.reset();
    folder_handle_.reset();
    folder_.clear();
    root_handle_.reset();
}

void staging_area::release() noexcept
{
    if (folder_.empty()) {
        return;
    }
    lock_.reset();
    folder_handle_.reset();
    remove_quietly(folder_);
    folder_.clear();
    root_handle_.reset();
    // Only when empty: another transaction may be staging beside this one.
    RemoveDirectoryW(extended_length_path(root_).c_str());
}

unique_hfile lock_left_over_area(const opened_folder& area)
{
    unique_hfile lock = area.open_own_entry(staging_lock_name, GENERIC_WRITE | DELETE, 0, relative_disposition::open_if,
                                            FILE_NON_DIRECTORY_FILE);
    // Marked only once it has proved to be the area's own entry: a link's
    // target is never put up for deletion.
    if (lock && !set_delete_on_close(lock.get(), true)) {
        return {};
    }
    return lock;
}

bool process_is_elevated() noexcept
{
    unique_handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        return false;
    }
    TOKEN_ELEVATION elevation{};
    DWORD returned = 0;
    return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &returned) &&
        elevation.TokenIsElevated != 0;
}

unique_hlocal administrators_only_security_descriptor() noexcept
{
    // Protected (P), so nothing from the folder above is inherited; both
    // entries pass to files and folders created inside (OICI).
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                              SDDL_REVISION_1, &descriptor, nullptr)) {
        return {};
    }
    return unique_hlocal(descriptor);
}

} // namespace quen::um::executables::updater
