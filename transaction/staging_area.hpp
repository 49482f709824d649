#pragma once
// The folder in which one transaction stages its files on one volume, below a
// root folder that transactions share. Staged data lives on the volume of its
// target, so that putting it in place is a rename.
//
// The folder holds a lock file that only its owner has open. A folder whose
// lock file can be opened (or is gone) belongs to a process that ended
// without cleaning up, and is removed before a new transaction starts there,
// unless it holds the record of a commit that did not end and that proves to
// be the elevated updater's own: that one the next update finishes first
// (finish_interrupted_commits).
// Nothing is ever removed through a junction or symbolic link, and neither
// the root nor a folder in it is entered when it is one.

#include "platform/unique_resource.hpp"

#include <windows.h>

#include <filesystem>
#include <string_view>

namespace quen::um::executables::updater {

class opened_folder;

// The file in each area that only its owner holds open.
inline constexpr wchar_t staging_lock_name[] = L"lock";
// What a move of a staged or replaced file by its handle needs.
inline constexpr DWORD staged_move_access = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Takes the lock of an area that its owner left, as the owner holds it:
// alone, and removed when the handle closes. Only the entry of that name
// itself: a link there is refused with ERROR_CANT_ACCESS_FILE and its target
// is never opened for removal. ERROR_SHARING_VIOLATION when a live
// transaction holds it.
unique_hfile lock_left_over_area(const opened_folder& area);

class staging_area {
public:
    // Never raises: an area that could not be made is not valid, and error()
    // tells why.
    explicit staging_area(std::filesystem::path root);
    ~staging_area();
    staging_area(const staging_area&) = delete;
    staging_area& operator=(const staging_area&) = delete;

    bool is_valid() const noexcept { return lock_.is_valid(); }
    DWORD error() const noexcept { return error_; }
    // A path in the area that no other file of it has had, in a sub-folder
    // of a few hundred entries at most: a lookup's cost grows with its
    // folder's size. Empty, with the thread's last error set, when the area
    // cannot make that sub-folder.
    std::filesystem::path new_path(std::wstring_view suffix);
    // The area's own folder; empty when it is not valid.
    const std::filesystem::path& folder() const noexcept { return folder_; }

    // Removes the folder with what is left in it, and the root when nothing
    // else is in it. A file that another handle still holds stays until the
    // next transaction's clean-up.
    void release() noexcept;
    // Lets go of the folder and leaves what is in it, for a commit record
    // that still needs it: the folder is a leftover from then on, which the
    // next start finishes.
    void keep_for_recovery() noexcept;

private:
    std::filesystem::path root_;
    std::filesystem::path folder_;
    // The root, held as the area's folder is, from the moment it was found
    // to be a folder and no link.
    unique_hfile root_handle_;
    // Held without delete sharing, so that nobody renames the folder away and
    // puts another in its place while the transaction uses it.
    unique_hfile folder_handle_;
    unique_hfile lock_;
    DWORD error_ = ERROR_SUCCESS;
    unsigned files_ = 0;
    unsigned sub_folders_ = 0; // made so far, numbered from 0
};

// True when the process runs with an elevated token.
bool process_is_elevated() noexcept;

// The security descriptor that an elevated process gives its staging folders:
// full control for SYSTEM and the administrators, inherited by what is
// created inside, and nothing inherited from above. Null when it cannot be built.
unique_hlocal administrators_only_security_descriptor() noexcept;

} // namespace quen::um::executables::updater
