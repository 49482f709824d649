#pragma once
// A folder opened once and then acted inside by name, relative to its handle:
// what was judged of it is what later steps reach, whatever is renamed away,
// or put in its place or on its way, after the open.

#include "platform/file_identity.hpp"
#include "platform/relative_open.hpp"
#include "platform/unique_resource.hpp"

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quen::um::executables::updater {

class opened_folder {
public:
    // Opens the folder at the path with `access` besides listing and
    // reading its attributes. Never through a link at the path itself: a
    // junction or symbolic link that the handle shows is refused with
    // ERROR_CANT_ACCESS_FILE (a Wine host link opens as its target, which
    // the final path tells), and so is a file. No value with the thread's
    // last error set on failure.
    static std::optional<opened_folder> open(const std::filesystem::path& path, DWORD access = 0);

    // Opens the folder `name` directly inside `parent` the same way: never a
    // link there, nor what a Wine host link reaches (ERROR_CANT_ACCESS_FILE).
    static std::optional<opened_folder> open_inside(const opened_folder& parent, std::wstring_view name,
                                                    DWORD access = 0);

    HANDLE handle() const noexcept { return handle_.get(); }
    // The folder's path as the file system named it when it was opened
    // ("C:\folder", links and short names resolved, without "\\?\").
    const std::wstring& final_path() const noexcept { return final_path_; }
    // As it was when opened (under Wine a folder's creation time moves with
    // its entries: compare the number alone for the same folder later).
    const file_identity& identity() const noexcept { return identity_; }
    // The entry's path for messages: the final path joined with the name.
    std::filesystem::path path_of(std::wstring_view name) const;

    // A second owner of the same open folder.
    opened_folder duplicate() const;

    // Opens the entry `name` inside this folder (see open_relative), and only
    // the entry itself: a junction or symbolic link there, or what a Wine
    // host link reaches, is refused with ERROR_CANT_ACCESS_FILE.
    unique_hfile open_own_entry(std::wstring_view name, ACCESS_MASK access, DWORD share,
                                relative_disposition disposition = relative_disposition::open,
                                ULONG options = 0) const;
    // Whether the handle holds the entry `name` of this folder itself and not
    // what a link there points to: its final path is this folder's joined
    // with the name.
    bool holds_own_entry(HANDLE entry, std::wstring_view name) const;

    // Whether the folder's final path still opens this very folder. Wine
    // carries a rename through a handle out by the name under which the
    // file was opened, so a folder renamed away and replaced by a link since
    // would send it there: this is asked just before such a step.
    bool still_in_place() const;

    // Calls `visit` with the name and attributes of each entry directly in
    // the folder ("." and ".." left out), read through the handle before the
    // first visit. A listing that fails raises filesystem_error
    // "directory_iterator::directory_iterator" with the folder's final path.
    void for_each_entry(const std::function<void(const std::wstring& name, DWORD attributes)>& visit) const;

private:
    opened_folder(unique_hfile handle, std::wstring final_path, file_identity identity) noexcept;

    unique_hfile handle_;
    std::wstring final_path_;
    file_identity identity_;
};

} // namespace quen::um::executables::updater
