// The staged backend's commit. It first proves that every step can be taken:
// each written file's folder exists, each staged file is still there and its
// data is flushed (now, unless a flush before found it as it still is), and
// each file that a target names now can be moved; that file is then held,
// shared for reading only, so that nobody writes or moves it until the end.
// Then it moves those old files aside into the staging area of their volume,
// removes the folders, moves the staged files in and writes the registry.
// Every step taken records how to take it back, and a failed step takes them
// all back, last first: a failed commit leaves the files and keys as they
// were. Before the first step the commit writes a record of every step into
// the staging area, so that a run that ends in the middle is finished at the
// next start (staged_recovery.cpp).
//
// Each file is opened once, by the proof, and held through its move, with
// the staged file that the transaction held since it was written. Where the
// system runs short of open files the transaction holds fewer (see
// least_held_to_back_off); each one past them is opened for each of its
// steps, by its path, and proved by its number to be the file the proof saw.
// A file that another process takes in between then fails that step, and
// the commit is taken back as for any failed step.
#include "transaction/staged_transaction_backend.hpp"

#include "platform/extended_length_path.hpp"
#include "platform/file_identity.hpp"
#include "platform/final_path.hpp"
#include "platform/rename_by_handle.hpp"

#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

bool means_absent(DWORD error) noexcept
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool is_folder(const fs::path& path) noexcept
{
    const DWORD attributes = GetFileAttributesW(extended_length_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Another process may have removed the staged file, for example through the
// host's side of the file system under Wine; a handle of it then still works.
bool staged_file_is_there(HANDLE file) noexcept
{
    FILE_STANDARD_INFO info{};
    if (!GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof(info))) {
        return false;
    }
    return (info.NumberOfLinks != 0 && !info.DeletePending) || staged_fail(ERROR_FILE_NOT_FOUND);
}

std::optional<staged_registry_value> read_value(HKEY key, const std::wstring& name)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::vector<BYTE> data(size);
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    data.resize(size);
    return staged_registry_value{name, type, std::move(data)};
}

} // namespace

bool staged_transaction::may_take_commit_step() noexcept
{
    pass_commit_point();
    return ++commit_steps_taken_ != failing_commit_step_ || staged_fail(ERROR_WRITE_FAULT);
}

bool staged_transaction::commit()
{
    if (!active()) {
        return false;
    }
    finished_ = true;
    commit_refused_at_.clear();
    commit_steps_taken_ = 0;
    commit_points_passed_ = 0;
    const bool committed = put_in_place();
    committed_ = committed;
    const DWORD error = GetLastError();
    release();
    SetLastError(error);
    return committed;
}

struct staged_transaction::commit_step {
    staged_file_change* change;
    bool replaces = false;  // a file stands at the target now
    unique_hfile old_file;  // that file, while held
    std::uint64_t old_index = 0;
    fs::path own_path;      // its name as the file system has it, for the undo
    fs::path aside;
    // The file that a written one replaces got `aside` as a second name and
    // keeps its own until the new file replaces it there.
    bool linked = false;
    bool replaced_in_place = false;
    staging_area* area = nullptr; // where `aside` lies
};

namespace {

// The handle held, or the file opened again where it is now.
HANDLE held_or_opened(const unique_hfile& held, unique_hfile& opened, const fs::path& path, std::uint64_t index)
{
    if (held) {
        return held.get();
    }
    opened = open_known_file(path, staged_move_access, FILE_SHARE_READ, index);
    return opened ? opened.get() : nullptr;
}

} // namespace

bool staged_transaction::put_in_place()
{
    std::vector<commit_step> steps;
    undo_log undo([this] { pass_commit_point(); });
    // Only the proof makes room where the system runs short of open files:
    // the moves act through what it holds, or open each file again.
    commit_steps_ = &steps;
    commit_held_ = 0;
    const bool proved = prove_commit(steps) && prove_changes_in_folders();
    commit_steps_ = nullptr;
    if (!proved) {
        return false;
    }
    std::vector<commit_record_file> recorded;
    recorded.reserve(steps.size());
    for (const auto& step : steps) {
        recorded.push_back({step.change->target.native(), step.change->staged.native(), step.change->staged_index,
                            step.replaces ? step.own_path.native() : std::wstring(), step.old_index});
    }
    if (!begin_commit_record(std::move(recorded))) {
        return false;
    }
    const bool done = move_files(steps, undo) && take_changes_in_folders(undo) && write_registry(undo);
    const DWORD error = GetLastError();
    if (done) {
        pass_commit_point();
    }
    end_commit_record();
    if (!done) {
        return staged_fail(error);
    }
    pass_commit_point();
    remove_replaced(steps);
    return true;
}

bool staged_transaction::make_room_after_shortage()
{
    const DWORD error = GetLastError();
    if (error != ERROR_TOO_MANY_OPEN_FILES || backed_off_) {
        return false;
    }
    // The commit counts the staged files that it holds among its own.
    std::size_t held = commit_held_;
    if (commit_steps_ == nullptr) {
        for (const auto& [key, change] : files_) {
            held += change.staged_file ? 1 : 0;
        }
    }
    // Holding few, the transaction is not what used them up.
    if (held < least_held_to_back_off) {
        return staged_fail(error);
    }
    backed_off_ = true;
    hold_limit_ = held / 2;
    // Every one of them can be opened again and proved by its number.
    for (auto& [key, change] : files_) {
        if (change.staged_file) {
            for (const auto& flush : change.flushes) {
                flusher_.wait_for(*flush);
            }
            change.staged_file.reset();
        }
    }
    open_staged_.clear();
    if (commit_steps_ != nullptr) {
        for (auto& step : *commit_steps_) {
            step.old_file.reset();
        }
    }
    commit_held_ = 0;
    SetLastError(error);
    return true;
}

void staged_transaction::remove_replaced(std::vector<commit_step>& steps) noexcept
{
    // The files replaced now lie aside in the staging area. Each goes through
    // a handle of its own (the one that moved it, or one opened again and
    // proved to be it), without the link checks of the area's removal, which
    // cost several calls per entry: the file is the one the commit moved, so
    // no link can stand in its place. What does not go here (a read-only
    // file, one that another process opened) the area's removal takes.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    for (auto& step : steps) {
        if (!step.replaces) {
            continue;
        }
        unique_hfile file = std::move(step.old_file);
        if (!file) {
            file = open_known_file(step.aside, DELETE | SYNCHRONIZE, 0, step.old_index);
        }
        if (file) {
            SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof(disposition));
        }
    }
}

bool staged_transaction::prove_commit(std::vector<commit_step>& steps)
{
    // The flushes that ran beside the writer have their say first: a staged
    // file is never moved into place unflushed.
    flusher_.wait();
    steps.reserve(files_.size());
    // The files of an update share a few folders: each is asked for once.
    std::map<std::wstring, bool> folders;
    const auto is_folder_once = [&folders](const fs::path& folder) {
        const auto [found, added] = folders.try_emplace(folder.native(), false);
        if (added) {
            found->second = is_folder(folder);
        }
        return found->second;
    };
    // The staged files held since they were written count among those held.
    commit_held_ = 0;
    for (const auto& [key, change] : files_) {
        commit_held_ += change.staged_file ? 1 : 0;
    }
    for (auto& [key, change] : files_) {
        const bool writes = !change.staged.empty();
        const bool folder_there = is_folder_once(change.target.parent_path());
        if (writes) {
            if (!folder_there) {
                return staged_fail(ERROR_PATH_NOT_FOUND);
            }
            // Opened again where it was closed; a file that is not the one
            // staged counts as gone.
            const bool was_open = change.staged_file.is_valid();
            if (!was_open) {
                change.staged_file = open_with_room([&change] {
                    return open_known_file(change.staged, GENERIC_WRITE | staged_move_access, FILE_SHARE_READ,
                                           change.staged_index);
                });
                if (!change.staged_file) {
                    return false;
                }
            }
            if (!staged_file_is_there(change.staged_file.get())) {
                return false;
            }
            for (const auto& flush : change.flushes) {
                if (flush->error != ERROR_SUCCESS) {
                    return staged_fail(flush->error);
                }
            }
            if (!change.flushes.empty()) {
                change.flushed = change.flushes.back()->stamp;
            }
            // A flush under Wine costs about as much again when nothing is
            // left to write, so a file flushed before and unchanged since is
            // not flushed twice.
            const bool still_flushed = change.flushed && stamp_of(change.staged_file.get()) == change.flushed;
            if (!still_flushed && !FlushFileBuffers(change.staged_file.get())) {
                return false;
            }
            if (!was_open && commit_held_ < hold_limit_) {
                ++commit_held_;
            } else if (!was_open) {
                change.staged_file.reset();
            }
        } else if (!folder_there) {
            continue; // its folder is gone, and the file with it
        }
        commit_step step{&change, false, {}, 0, {}, {}};
        // Without backup semantics a folder does not open: a folder in the
        // target's place is refused here.
        step.old_file = open_with_room([&change] {
            return unique_hfile(CreateFileW(extended_length_path(change.target).c_str(), staged_move_access,
                                            FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                            nullptr));
        });
        if (!step.old_file) {
            if (!means_absent(GetLastError())) {
                commit_refused_at_ = change.target;
                return false;
            }
            if (!writes) {
                continue; // already gone
            }
        } else {
            step.replaces = true;
            // The target's text may reach the file in another letter case or
            // through its short name; putting it back under that text would
            // rename it.
            auto own_path = final_path_of(step.old_file.get());
            const auto index = file_index_of(step.old_file.get());
            if (!own_path || !index) {
                return false;
            }
            step.own_path = std::move(*own_path);
            step.old_index = *index;
            bool beside = false;
            staging_area* area = area_for(change.target, key, beside);
            if (area == nullptr) {
                return false;
            }
            step.area = area;
            step.aside = area->new_path(L"replaced");
            if (step.aside.empty()) {
                return false;
            }
            if (commit_held_ < hold_limit_) {
                ++commit_held_;
            } else {
                step.old_file.reset();
            }
        }
        steps.push_back(std::move(step));
    }
    return true;
}

namespace {

// A file that the commit writes anew keeps its name until the new file
// replaces it: moved aside first, it would leave the name missing, and under
// Wine every lookup of a missing name reads the whole folder, so that the
// moves into a folder of thousands of files would grow with the square of
// their number. The second name in the staging area keeps it for the undo.
// Only where the new file lands under the very name the old one has:
// another spelling of it would keep the old name instead of the new one.
bool may_replace_in_place(const fs::path& target, const fs::path& own_path)
{
    return target.filename().native() == own_path.filename().native();
}

} // namespace

bool staged_transaction::move_files(std::vector<commit_step>& steps, undo_log& undo)
{
    for (auto& step : steps) {
        if (!step.replaces) {
            continue;
        }
        unique_hfile opened;
        const HANDLE old_file = held_or_opened(step.old_file, opened, step.own_path, step.old_index);
        if (old_file == nullptr || !may_take_commit_step()) {
            return undo.fail();
        }
        if (!step.change->staged.empty() && may_replace_in_place(step.change->target, step.own_path) &&
            link_by_handle(old_file, step.aside)) {
            step.linked = true;
            undo.add([&step] { take_back_link(step); });
            continue;
        }
        // No second name (a file system without hard links): moved aside.
        if (!rename_by_handle(old_file, step.aside)) {
            commit_refused_at_ = step.change->target;
            return undo.fail();
        }
        undo.add([&step] {
            unique_hfile again;
            if (const HANDLE file = held_or_opened(step.old_file, again, step.aside, step.old_index)) {
                rename_by_handle(file, step.own_path);
            }
        });
    }
    // Deepest folders first: a folder's key sorts before every key below it.
    for (auto it = removed_directories_.rbegin(); it != removed_directories_.rend(); ++it) {
        const fs::path& folder = it->second;
        if (!may_take_commit_step() || !RemoveDirectoryW(extended_length_path(folder).c_str())) {
            if (!means_absent(GetLastError())) {
                return undo.fail();
            }
            continue;
        }
        undo.add([&folder] { CreateDirectoryW(extended_length_path(folder).c_str(), nullptr); });
    }
    for (auto& step : steps) {
        staged_file_change& change = *step.change;
        if (change.staged.empty()) {
            continue;
        }
        unique_hfile opened;
        const HANDLE staged = held_or_opened(change.staged_file, opened, change.staged, change.staged_index);
        if (staged == nullptr || !may_take_commit_step()) {
            return undo.fail();
        }
        bool moved = false;
        if (step.linked) {
            // The system replaces no file that is open, this hold included;
            // from here the second name proves the file.
            step.old_file.reset();
            moved = replace_by_handle(staged, change.target);
            step.replaced_in_place = moved;
            // Refused (a read-only file, one that another process opened
            // meanwhile): moved aside after all, as without a second name.
            if (!moved && !move_aside_after_all(step, undo)) {
                return undo.fail();
            }
        }
        if (!moved && !rename_by_handle(staged, change.target)) {
            commit_refused_at_ = change.target;
            return undo.fail();
        }
        undo.add([&change] {
            unique_hfile again;
            if (const HANDLE file = held_or_opened(change.staged_file, again, change.target, change.staged_index)) {
                rename_by_handle(file, change.staged);
            }
        });
    }
    return true;
}

void staged_transaction::take_back_link(commit_step& step) noexcept
{
    // Replaced: the new file has gone back to the staging area by now (its
    // undo runs first), so the old one takes its name again. Not replaced:
    // its own name still holds it, and the second name goes. A refused
    // replacement that moved it aside after all has an undo of its own.
    if (!step.linked) {
        return;
    }
    const unique_hfile file = open_known_file(step.aside, staged_move_access, FILE_SHARE_READ, step.old_index);
    if (!file) {
        return;
    }
    if (step.replaced_in_place) {
        rename_by_handle(file.get(), step.own_path);
    } else {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof(disposition));
    }
}

bool staged_transaction::move_aside_after_all(commit_step& step, undo_log& undo)
{
    // The second name goes (at once, or as the last handle of the file
    // closes: under Wine the refusal may be another process's handle), and
    // the old file moves to a name of its own in the staging area.
    {
        const unique_hfile link = open_known_file(step.aside, staged_move_access, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                                  step.old_index);
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        if (!link || !SetFileInformationByHandle(link.get(), FileDispositionInfo, &disposition, sizeof(disposition))) {
            return false;
        }
    }
    step.linked = false;
    step.aside = step.area->new_path(L"replaced");
    if (step.aside.empty()) {
        return false;
    }
    const unique_hfile old_file = open_known_file(step.own_path, staged_move_access, FILE_SHARE_READ, step.old_index);
    if (!old_file || !rename_by_handle(old_file.get(), step.aside)) {
        return false;
    }
    undo.add([&step] {
        if (const unique_hfile file = open_known_file(step.aside, staged_move_access, FILE_SHARE_READ, step.old_index)) {
            rename_by_handle(file.get(), step.own_path);
        }
    });
    return true;
}

bool staged_transaction::write_registry(undo_log& undo)
{
    // The keys opened here stay open until the end, for the undo of their values.
    std::vector<unique_hkey> opened;
    for (const auto& pending : keys_) {
        pending->active = false;
        unique_hkey key;
        DWORD disposition = 0;
        if (!may_take_commit_step()) {
            return undo.fail();
        }
        const LSTATUS created = RegCreateKeyExW(pending->parent_key(), pending->sub_key.c_str(), 0, nullptr,
                                                REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr,
                                                key.put(), &disposition);
        if (created != ERROR_SUCCESS) {
            SetLastError(static_cast<DWORD>(created));
            return undo.fail();
        }
        if (disposition == REG_CREATED_NEW_KEY) {
            undo.add([parent = pending->parent_key(), sub_key = pending->sub_key] {
                RegDeleteKeyW(parent, sub_key.c_str());
            });
        }
        const HKEY written = key.get();
        opened.push_back(std::move(key));
        for (const auto& value : pending->values) {
            std::optional<staged_registry_value> previous = read_value(written, value.name);
            if (!may_take_commit_step()) {
                return undo.fail();
            }
            const LSTATUS set = RegSetValueExW(written, value.name.c_str(), 0, value.type, value.data.data(),
                                               static_cast<DWORD>(value.data.size()));
            if (set != ERROR_SUCCESS) {
                SetLastError(static_cast<DWORD>(set));
                return undo.fail();
            }
            undo.add([written, name = value.name, previous = std::move(previous)] {
                if (previous) {
                    RegSetValueExW(written, name.c_str(), 0, previous->type, previous->data.data(),
                                   static_cast<DWORD>(previous->data.size()));
                } else {
                    RegDeleteValueW(written, name.c_str());
                }
            });
        }
    }
    return true;
}

} // namespace quen::um::executables::updater
