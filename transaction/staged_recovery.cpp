// Finishes the staged commits that a run ended in the middle of. Each record
// in a left-over staging folder is carried out forward, whole: the files
// that the commit replaced or removed go out of the way, the folders it
// removed go, every staged file is put at its target and every registry
// value is written. Each step looks first whether it was taken already (a
// target that holds its staged file by number is done), so that a recovery
// that itself ends in the middle is finished by the next one. Only once all
// of it stands is the record removed, and with it the staged files and the
// old versions of the files.
#include "transaction/transaction.hpp"

#include "platform/file_identity.hpp"
#include "platform/folder_listing.hpp"
#include "platform/path_text.hpp"
#include "platform/raise.hpp"
#include "platform/remove_tree.hpp"
#include "platform/rename_by_handle.hpp"
#include "transaction/staged_commit_record.hpp"
#include "transaction/staged_registry_place.hpp"

#include <fmt/xchar.h>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

constexpr DWORD move_access = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr wchar_t lock_file_name[] = L"lock";

bool means_gone(DWORD error) noexcept
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_INVALID;
}

bool holds_file(const fs::path& path, std::uint64_t index)
{
    const unique_hfile file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const auto found = file ? file_index_of(file.get()) : std::nullopt;
    return found && *found == index;
}

class commit_finisher {
public:
    commit_finisher(fs::path folder, fs::path area) : folder_(std::move(folder)), area_(std::move(area)) {}

    void finish(const commit_record& record)
    {
        // A record names places inside the installation and its own staging
        // folder only; anything else is not a record of this folder's.
        for (const auto& file : record.files) {
            require_below(file.target, folder_);
            require_below(file.replaced, folder_);
            require_below(file.staged, area_);
        }
        for (const auto& removed : record.removed_folders) {
            require_below(removed, folder_);
        }
        // The order of the commit's own steps: a replaced file keeps its name
        // until the new one takes it, unless the new one lands under another.
        for (const auto& file : record.files) {
            const bool removed = file.staged.empty();
            if (!file.replaced.empty() &&
                (removed || fs::path(file.replaced).filename() != fs::path(file.target).filename())) {
                move_aside(file.replaced, file.replaced_index);
            }
        }
        for (const auto& removed : record.removed_folders) {
            if (!RemoveDirectoryW(removed.c_str()) && !means_gone(GetLastError())) {
                raise_last_error(0xe74232fb97405aa1);
            }
        }
        for (const auto& file : record.files) {
            if (!file.staged.empty()) {
                put_in_place(file);
            }
        }
        for (const auto& key : record.keys) {
            unique_hkey opened;
            check_win32(0xbf0aa8444e7d8e96,
                        RegCreateKeyExW(root_key_of(key.root), key.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_SET_VALUE, nullptr, opened.put(), nullptr));
            for (const auto& value : key.values) {
                check_win32(0x13c7096f1d6dd448,
                            RegSetValueExW(opened.get(), value.name.c_str(), 0, value.type, value.data.data(),
                                           static_cast<DWORD>(value.data.size())));
            }
        }
    }

private:
    static void require_below(const std::wstring& path, const fs::path& outer)
    {
        if (!path.empty() && !(is_same_or_below(path, outer.native()) && !path_text_equal(path, outer.native()))) {
            raise_win32(0x137d561f5ab457a9, ERROR_INVALID_DATA);
        }
    }

    fs::path new_aside() { return area_ / fmt::format(L"recovered-{}", ++asides_); }

    // The file of that number goes out of the way into the staging folder,
    // where it is removed with it; one that is gone already is passed over.
    void move_aside(const fs::path& path, std::uint64_t index)
    {
        const unique_hfile file = open_known_file(path, move_access, FILE_SHARE_READ, index);
        if (!file) {
            if (means_gone(GetLastError())) {
                return;
            }
            raise_last_error(0xb2a51a122f4133a9);
        }
        check_last_error(0xa1efbd6c9a4bf3d4, rename_by_handle(file.get(), new_aside()));
    }

    void put_in_place(const commit_record_file& file)
    {
        const fs::path target(file.target);
        if (holds_file(target, file.staged_index)) {
            return; // taken before the run ended
        }
        // Gone while the record says that it was not moved yet: the commit
        // cannot be finished, and nothing is guessed.
        const unique_hfile staged = check_last_error(
            0x3ec52cdea78e974f, open_known_file(file.staged, move_access, FILE_SHARE_READ, file.staged_index));
        if (replace_by_handle(staged.get(), target)) {
            return;
        }
        // Refused for what stands there (a read-only file, for one): that
        // goes out of the way first, as the commit moves it aside.
        const unique_hfile in_the_way(CreateFileW(target.c_str(), move_access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (in_the_way) {
            check_last_error(0x7c61772f583b5016, rename_by_handle(in_the_way.get(), new_aside()));
        }
        check_last_error(0x6313eb841c3a0173, rename_by_handle(staged.get(), target));
    }

    fs::path folder_;
    fs::path area_;
    unsigned asides_ = 0;
};

void remove_quietly(const fs::path& path) noexcept
{
    try {
        remove_tree(path);
    } catch (const std::exception&) {
        // What stays is a leftover without a record, which the next
        // transaction's clean-up takes.
    }
}

} // namespace

void finish_interrupted_commits(const fs::path& folder)
{
    const fs::path root = folder / staging_folder_name;
    if (is_link(root)) {
        return; // never entered; the staging area refuses it as well
    }
    const unique_hfile root_handle(CreateFileW(root.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                               nullptr));
    if (!root_handle) {
        if (means_gone(GetLastError())) {
            return;
        }
        raise_last_error(0xb98ca743b2dcf865);
    }
    const auto entries = check_last_error(0x21e761b602a71fdf, list_folder(root_handle.get()));
    for (const auto& entry : *entries) {
        const fs::path area = root / entry.name;
        if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || is_link(area)) {
            continue;
        }
        // Held as the area's owner holds it, so that no transaction starting
        // meanwhile takes the folder for a plain leftover.
        const fs::path lock_path = area / lock_file_name;
        unique_hfile lock(CreateFileW(lock_path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (!lock) {
            if (GetLastError() == ERROR_SHARING_VIOLATION) {
                continue; // a live transaction's own
            }
            raise_last_error(0x17128b4b1e0daf9b);
        }
        const fs::path record_path = area / commit_record_name;
        const auto record = read_commit_record(record_path);
        if (!record) {
            continue; // no commit began there, or none is left to finish
        }
        commit_finisher(folder, area).finish(*record);
        const unique_hfile written(CreateFileW(record_path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                               nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        check_last_error(0x5a7dea4dad8c33f6, written && remove_commit_record(written));
        lock.reset();
        remove_quietly(area);
    }
}

} // namespace quen::um::executables::updater
