// The staged backend's changes inside a folder that the caller opened and
// judged: every entry is opened by name inside the folder's handle, never
// through a link, and each step of the commit goes through a handle held
// since then. Removals are marks for deletion on the entries' own handles,
// which the undo takes back and the transaction's end carries out; a copy is
// staged inside the folder itself and renamed into place there.
//
// Wine carries a rename through a handle out by the name that the file was
// opened under, and a deletion too (after checking that the name still
// reaches that file), so each step first proves that the folder's path still
// opens the folder that was judged: one renamed away and replaced by a link
// since fails the commit instead of sending a step through the link.
#include "transaction/staged_transaction_backend.hpp"

#include "platform/copy_bytes.hpp"
#include "platform/folder_listing.hpp"
#include "platform/relative_open.hpp"
#include "platform/rename_by_handle.hpp"
#include "transaction/transaction_path.hpp"

#include <fmt/xchar.h>

namespace quen::um::executables::updater {
namespace {

bool is_same_name(std::wstring_view a, std::wstring_view b) noexcept
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

bool still_there(HANDLE entry) noexcept
{
    FILE_STANDARD_INFO info{};
    return GetFileInformationByHandleEx(entry, FileStandardInfo, &info, sizeof(info)) && info.NumberOfLinks != 0 &&
        !info.DeletePending;
}

// Whether the opened folder holds nothing: what a removal of a folder needs,
// as the system's call does.
bool is_empty_folder(HANDLE folder)
{
    const auto entries = list_folder(folder);
    return entries && entries->empty();
}

} // namespace

bool staged_transaction::delete_file_in(const opened_folder& folder, std::wstring_view name)
{
    return record_removal_in(folder, name, false);
}

bool staged_transaction::remove_directory_in(const opened_folder& folder, std::wstring_view name)
{
    return record_removal_in(folder, name, true);
}

bool staged_transaction::record_removal_in(const opened_folder& folder, std::wstring_view name, bool directory)
{
    if (!active()) {
        return false;
    }
    // The system's calls refuse a folder to DeleteFileW and a file to
    // RemoveDirectoryW, and a file that is open without delete sharing: so
    // does this open, now, with the caller's rights.
    const auto prefix = transaction_key_prefix_of(folder.handle());
    if (!prefix) {
        return false;
    }
    std::wstring key = transaction_key_in(*prefix, std::wstring(name));
    if (removed_in_folder(key)) {
        return staged_fail(ERROR_FILE_NOT_FOUND);
    }
    // Held with delete access from now to the transaction's end: until then
    // other programs open the entry only when they share its deletion.
    unique_hfile entry = folder.open_own_entry(name, DELETE | FILE_LIST_DIRECTORY, share_everything);
    if (!entry) {
        return false;
    }
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(entry.get(), FileBasicInfo, &basic, sizeof(basic))) {
        return false;
    }
    const bool is_directory = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (is_directory != directory) {
        return staged_fail(directory ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED);
    }
    if (!directory && (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return staged_fail(ERROR_ACCESS_DENIED);
    }
    if (directory) {
        for (const auto& [file_key, change] : files_) {
            if (!change.staged.empty() && key_is_below(file_key, key)) {
                return staged_fail(ERROR_DIR_NOT_EMPTY);
            }
        }
        if (!is_empty_folder(entry.get())) {
            return staged_fail(ERROR_DIR_NOT_EMPTY);
        }
    }
    opened_folder own = folder.duplicate();
    if (!own.handle() || own.handle() == INVALID_HANDLE_VALUE) {
        return false;
    }
    changes_in_folders_.push_back({std::move(own), std::wstring(name), std::move(key), std::move(entry), {}, {}, {}});
    return true;
}

bool staged_transaction::copy_file_into(const std::filesystem::path& source, const opened_folder& folder,
                                        std::wstring_view name)
{
    if (!active()) {
        return false;
    }
    unique_hfile from = open_file_for_reading(source);
    if (!from) {
        return false;
    }
    const auto prefix = transaction_key_prefix_of(folder.handle());
    if (!prefix) {
        return false;
    }
    const std::wstring key = transaction_key_in(*prefix, std::wstring(name));
    // The system's copy replaces no read-only file.
    if (const unique_hfile existing = folder.open_own_entry(name, 0, share_everything, relative_disposition::open,
                                                            FILE_NON_DIRECTORY_FILE)) {
        if (!may_replace_file(existing.get())) {
            return false;
        }
    }
    const unsigned number = ++names_in_folders_;
    std::wstring staged_name = fmt::format(L"{}.{}-{}.staged", name, GetCurrentProcessId(), number);
    unique_hfile staged = folder.open_own_entry(staged_name, GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                                relative_disposition::create, FILE_NON_DIRECTORY_FILE);
    if (!staged) {
        return false;
    }
    if (!copy_bytes(from.get(), staged.get())) {
        return discard_staged(staged);
    }
    // A removal of the same entry recorded before hands its handle on: the
    // file it holds is the one that the copy replaces.
    for (auto& change : changes_in_folders_) {
        if (!change.staged && change.folder.identity().index == folder.identity().index &&
            is_same_name(change.name, name)) {
            change.staged = std::move(staged);
            change.staged_name = std::move(staged_name);
            change.aside_name = fmt::format(L"{}.{}-{}.replaced", name, GetCurrentProcessId(), number);
            return true;
        }
    }
    opened_folder own = folder.duplicate();
    if (!own.handle() || own.handle() == INVALID_HANDLE_VALUE) {
        return discard_staged(staged);
    }
    changes_in_folders_.push_back({std::move(own), std::wstring(name), key, {}, std::move(staged),
                                   std::move(staged_name),
                                   fmt::format(L"{}.{}-{}.replaced", name, GetCurrentProcessId(), number)});
    return true;
}

bool staged_transaction::removed_in_folder(const std::wstring& key) const noexcept
{
    for (const auto& change : changes_in_folders_) {
        if (!change.staged && change.key == key) {
            return true;
        }
    }
    return false;
}

bool staged_transaction::prove_changes_in_folders()
{
    for (auto& change : changes_in_folders_) {
        if (!change.folder.still_in_place()) {
            return staged_fail(ERROR_CANT_ACCESS_FILE);
        }
        if (!change.staged) {
            change.gone = !still_there(change.entry.get());
            continue;
        }
        if (!still_there(change.staged.get())) {
            return staged_fail(ERROR_FILE_NOT_FOUND);
        }
        if (!FlushFileBuffers(change.staged.get())) {
            return false;
        }
        if (!change.entry) {
            // Held, shared for reading only, from here to the end, like
            // every file that the commit replaces.
            change.entry = change.folder.open_own_entry(change.name, DELETE, FILE_SHARE_READ,
                                                        relative_disposition::open, FILE_NON_DIRECTORY_FILE);
            if (!change.entry && GetLastError() != ERROR_FILE_NOT_FOUND) {
                return false;
            }
        }
    }
    return true;
}

bool staged_transaction::take_changes_in_folders(undo_log& undo)
{
    for (auto& change : changes_in_folders_) {
        if (!change.staged) {
            if (change.gone) {
                continue;
            }
            if (!may_take_commit_step() || !set_delete_on_close(change.entry.get(), true)) {
                return undo.fail();
            }
            undo.add([&change] { set_delete_on_close(change.entry.get(), false); });
            continue;
        }
        const HANDLE folder = change.folder.handle();
        if (!change.folder.still_in_place()) {
            SetLastError(ERROR_CANT_ACCESS_FILE);
            return undo.fail();
        }
        if (change.entry) {
            if (!may_take_commit_step() || !rename_by_handle_in(change.entry.get(), folder, change.aside_name)) {
                return undo.fail();
            }
            undo.add([&change, folder] { rename_by_handle_in(change.entry.get(), folder, change.name); });
        }
        if (!may_take_commit_step() || !rename_by_handle_in(change.staged.get(), folder, change.name)) {
            return undo.fail();
        }
        undo.add([&change, folder] { rename_by_handle_in(change.staged.get(), folder, change.staged_name); });
        if (change.entry) {
            if (!set_delete_on_close(change.entry.get(), true)) {
                return undo.fail();
            }
            undo.add([&change] { set_delete_on_close(change.entry.get(), false); });
        }
    }
    return true;
}

void staged_transaction::release_changes_in_folders() noexcept
{
    for (auto& change : changes_in_folders_) {
        if (change.staged && !committed_) {
            set_delete_on_close(change.staged.get(), true);
        }
        change.staged.reset();
        change.entry.reset();
    }
    changes_in_folders_.clear();
}

} // namespace quen::um::executables::updater
