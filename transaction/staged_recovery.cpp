// Finishes the staged commits that a run ended in the middle of. The
// recovery runs elevated, in a folder that the user may have written before
// the set-up secured it, so a record is carried out only once it has proved
// itself: its digest keyed with the machine's secret, which only an elevated
// process can read, and every place it names inside the installation folder,
// its own staging folder or the keys that updates write, name by name. The
// rest are leftovers: removed, and reported.
//
// A proved record is carried out forward, whole: the files that the commit
// replaced or removed go out of the way, the folders it removed go, every
// staged file is put at its target and every registry value is written.
// Before the first step the recovery checks that each file is either in place
// already or staged, so that a record that cannot be finished changes
// nothing. Each step looks first whether it was taken already (a target that
// holds its staged file by number is done), and the names that it moves files
// aside to are the files' own numbers, so that a recovery that itself ends in
// the middle is finished by the next one. Every file is reached through the
// folders on its way, each opened by its name inside the one before and never
// through a link. Only once all of it stands is the record removed, and with
// it the staged files and the old versions of the files.
#include "transaction/transaction.hpp"

#include "platform/file_identity.hpp"
#include "platform/opened_folder.hpp"
#include "platform/path_text.hpp"
#include "platform/raise.hpp"
#include "platform/relative_open.hpp"
#include "platform/remove_tree.hpp"
#include "platform/rename_by_handle.hpp"
#include "platform/text_encoding.hpp"
#include "transaction/commit_record_reach.hpp"
#include "transaction/commit_record_secret.hpp"
#include "transaction/staged_commit_record.hpp"
#include "transaction/staged_registry_place.hpp"
#include "transaction/staged_transaction_backend.hpp"
#include "transaction/staging_area.hpp"

#include <fmt/xchar.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

std::atomic<unsigned> ending_recovery_step{0};
std::atomic<unsigned> recovery_steps_taken{0};

void pass_recovery_step() noexcept
{
    const unsigned ending = ending_recovery_step.load();
    if (ending != 0 && ++recovery_steps_taken == ending) {
        TerminateProcess(GetCurrentProcess(), staged_transaction::commit_point_exit_code);
    }
}

bool means_gone(DWORD error) noexcept
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_INVALID;
}

// A record that names something it may not: refused whole, before any step.
class refused_record : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder that holds an entry, opened name by name from the top.
class parent_folder {
public:
    // False, with the thread's last error set, when a folder on the way is
    // missing or is not itself (a link).
    bool open(const opened_folder& top, const std::vector<std::wstring>& names)
    {
        top_ = &top;
        inner_.reset();
        for (std::size_t i = 0; i + 1 < names.size(); ++i) {
            auto next = opened_folder::open_inside(folder(), names[i]);
            if (!next) {
                return false;
            }
            inner_ = std::move(next);
        }
        return true;
    }
    const opened_folder& folder() const noexcept { return inner_ ? *inner_ : *top_; }

private:
    const opened_folder* top_ = nullptr;
    std::optional<opened_folder> inner_;
};

// The file of that number at the name inside the folder, opened as itself;
// an invalid handle with ERROR_FILE_INVALID when another file stands there.
unique_hfile open_known_entry(const opened_folder& folder, const std::wstring& name, DWORD access,
                              std::uint64_t index)
{
    unique_hfile file = folder.open_own_entry(name, access, FILE_SHARE_READ, relative_disposition::open,
                                              FILE_NON_DIRECTORY_FILE);
    if (file && file_index_of(file.get()) != index) {
        SetLastError(ERROR_FILE_INVALID);
        return {};
    }
    return file;
}

struct judged_file {
    const commit_record_file* file = nullptr;
    std::vector<std::wstring> target;
    std::vector<std::wstring> staged;   // empty for a removal
    std::vector<std::wstring> replaced; // empty when the target was free
};

class commit_finisher {
public:
    commit_finisher(const opened_folder& installation, const std::wstring& installation_text, const opened_folder& area,
                    const std::wstring& area_text, std::span<const std::wstring> registry_keys)
        : installation_(installation), installation_text_(installation_text), area_(area), area_text_(area_text),
          registry_keys_(registry_keys)
    {
    }

    // Raises refused_record for a place outside the record's reach.
    void judge(const commit_record& record)
    {
        record_ = &record;
        for (const auto& file : record.files) {
            judged_file judged;
            judged.file = &file;
            judged.target = in_installation(file.target);
            if (!file.staged.empty()) {
                judged.staged = in_area(file.staged);
            }
            if (!file.replaced.empty()) {
                judged.replaced = in_installation(file.replaced);
            }
            files_.push_back(std::move(judged));
        }
        for (const auto& removed : record.removed_folders) {
            folders_.push_back(in_installation(removed));
        }
        for (const auto& key : record.keys) {
            const bool allowed = key.root == commit_record_root::current_user &&
                std::any_of(registry_keys_.begin(), registry_keys_.end(),
                            [&key](const std::wstring& allowed) { return key_is_within(key.path, allowed); });
            if (!allowed) {
                throw refused_record("it names a registry key that no update writes: " + to_utf8(key.path));
            }
        }
    }

    // Raises, before any step, when a file is neither in place nor staged:
    // the commit cannot be finished, and nothing is guessed.
    void require_finishable() const
    {
        for (const auto& judged : files_) {
            if (judged.staged.empty()) {
                continue;
            }
            parent_folder target;
            check_last_error(0xdd14b43ee8f20b9f, target.open(installation_, judged.target));
            if (holds_file(target.folder(), judged.target.back(), judged.file->staged_index)) {
                continue;
            }
            parent_folder staged;
            check_last_error(0x2e02b24810bbecea, staged.open(area_, judged.staged));
            check_last_error(0x3ec52cdea78e974f, open_known_entry(staged.folder(), judged.staged.back(),
                                                                  staged_move_access, judged.file->staged_index));
        }
    }

    // The files that it put in place or removed.
    std::size_t finish()
    {
        // The order of the commit's own steps: a replaced file keeps its name
        // until the new one takes it, unless the new one lands under another.
        for (const auto& judged : files_) {
            const bool removed = judged.staged.empty();
            if (!judged.replaced.empty() && (removed || judged.replaced.back() != judged.target.back())) {
                move_aside(judged.replaced, judged.file->replaced_index);
            }
        }
        for (const auto& folder : folders_) {
            remove_folder(folder);
        }
        for (const auto& judged : files_) {
            if (!judged.staged.empty()) {
                put_in_place(judged);
            }
        }
        for (const auto& key : record_->keys) {
            unique_hkey opened;
            check_win32(0xbf0aa8444e7d8e96,
                        RegCreateKeyExW(root_key_of(key.root), key.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_SET_VALUE, nullptr, opened.put(), nullptr));
            for (const auto& value : key.values) {
                pass_recovery_step();
                check_win32(0x13c7096f1d6dd448,
                            RegSetValueExW(opened.get(), value.name.c_str(), 0, value.type, value.data.data(),
                                           static_cast<DWORD>(value.data.size())));
            }
        }
        return files_.size();
    }

private:
    std::vector<std::wstring> in_installation(const std::wstring& path) const
    {
        auto names = names_below(path, {installation_text_, installation_.final_path()});
        // The staging folder is the transactions' own: no commit writes there.
        if (!names || path_text_equal(names->front(), staging_folder_name)) {
            throw refused_record("it names a place outside the installation folder: " + to_utf8(path));
        }
        return std::move(*names);
    }

    std::vector<std::wstring> in_area(const std::wstring& path) const
    {
        auto names = names_below(path, {area_text_, area_.final_path()});
        if (!names) {
            throw refused_record("it names a staged file outside its staging folder: " + to_utf8(path));
        }
        return std::move(*names);
    }

    static bool holds_file(const opened_folder& folder, const std::wstring& name, std::uint64_t index)
    {
        return static_cast<bool>(open_known_entry(folder, name, FILE_READ_ATTRIBUTES, index));
    }

    // Named after the file's own number, which no other file of the volume
    // has while this one exists: a recovery that ended after some of its
    // moves aside never meets its own names again.
    static std::wstring aside_name(std::uint64_t index) { return fmt::format(L"recovered-{}", index); }

    void move_aside_into_area(HANDLE file, std::uint64_t index) const
    {
        pass_recovery_step();
        check_last_error(0xa1efbd6c9a4bf3d4, rename_by_handle_in(file, area_.handle(), aside_name(index)));
    }

    // The file of that number goes out of the way into the staging folder,
    // where it is removed with it; one that is gone already is passed over.
    void move_aside(const std::vector<std::wstring>& names, std::uint64_t index) const
    {
        parent_folder parent;
        if (!parent.open(installation_, names)) {
            if (means_gone(GetLastError())) {
                return;
            }
            raise_last_error(0x09be2af4f9e6c4da);
        }
        const unique_hfile file = open_known_entry(parent.folder(), names.back(), staged_move_access, index);
        if (!file) {
            if (means_gone(GetLastError())) {
                return;
            }
            raise_last_error(0xb2a51a122f4133a9);
        }
        move_aside_into_area(file.get(), index);
    }

    void remove_folder(const std::vector<std::wstring>& names) const
    {
        parent_folder parent;
        if (!parent.open(installation_, names)) {
            if (means_gone(GetLastError())) {
                return;
            }
            raise_last_error(0x65510406b0085bd0);
        }
        const unique_hfile folder = parent.folder().open_own_entry(names.back(), DELETE, share_everything,
                                                                   relative_disposition::open, FILE_DIRECTORY_FILE);
        if (!folder) {
            if (means_gone(GetLastError())) {
                return;
            }
            raise_last_error(0xe74232fb97405aa1);
        }
        // Goes as the handle closes, at the end of this step; one that is not
        // empty stays, and so does the record.
        pass_recovery_step();
        check_last_error(0xb1b0533c47209009, set_delete_on_close(folder.get(), true));
    }

    void put_in_place(const judged_file& judged) const
    {
        const std::uint64_t index = judged.file->staged_index;
        parent_folder target;
        check_last_error(0x94d400594c87adf8, target.open(installation_, judged.target));
        const std::wstring& name = judged.target.back();
        if (holds_file(target.folder(), name, index)) {
            return; // taken before the run ended
        }
        parent_folder staged_parent;
        check_last_error(0x3eaa6898fc3e35f4, staged_parent.open(area_, judged.staged));
        const unique_hfile staged = check_last_error(
            0x3be1b261e0b369ff, open_known_entry(staged_parent.folder(), judged.staged.back(), staged_move_access, index));
        pass_recovery_step();
        if (replace_by_handle_in(staged.get(), target.folder().handle(), name)) {
            return;
        }
        // Refused for what stands there (a read-only file, for one): that
        // goes out of the way first, as the commit moves it aside.
        const unique_hfile in_the_way = target.folder().open_own_entry(name, staged_move_access, FILE_SHARE_READ,
                                                                       relative_disposition::open,
                                                                       FILE_NON_DIRECTORY_FILE);
        if (in_the_way) {
            const auto in_the_way_index = check_last_error(0x7c61772f583b5016, file_index_of(in_the_way.get()));
            move_aside_into_area(in_the_way.get(), *in_the_way_index);
        }
        check_last_error(0x6313eb841c3a0173, rename_by_handle_in(staged.get(), target.folder().handle(), name));
    }

    const opened_folder& installation_;
    const std::wstring& installation_text_;
    const opened_folder& area_;
    const std::wstring& area_text_;
    std::span<const std::wstring> registry_keys_;
    const commit_record* record_ = nullptr;
    std::vector<judged_file> files_;
    std::vector<std::vector<std::wstring>> folders_;
};

void remove_quietly(const opened_folder& area) noexcept
{
    try {
        remove_tree(area);
    } catch (const std::exception&) {
        // What stays is a leftover without a record, which the next
        // transaction's clean-up takes.
    }
}

class area_recovery {
public:
    area_recovery(const opened_folder& installation, const std::wstring& installation_text,
                  const opened_folder& root, std::span<const std::wstring> registry_keys,
                  const std::optional<commit_secret>& secret, const recovery_report& report)
        : installation_(installation), installation_text_(installation_text), root_(root),
          registry_keys_(registry_keys), secret_(secret), report_(report)
    {
    }

    void recover(const std::wstring& name) const
    {
        // Opened with the right to remove it, and never through a link: a
        // link here is no area of ours and stays for the staging area's
        // clean-up, which removes the link alone.
        const auto area = opened_folder::open_inside(root_, name, DELETE);
        if (!area) {
            return;
        }
        // Held as the area's owner holds it, so that no transaction starting
        // meanwhile takes the folder for a plain leftover.
        unique_hfile lock = lock_left_over_area(*area);
        if (!lock) {
            const DWORD error = GetLastError();
            if (error == ERROR_SHARING_VIOLATION) {
                return; // a live transaction's own
            }
            if (error != ERROR_CANT_ACCESS_FILE) {
                raise_win32(0x17128b4b1e0daf9b, error);
            }
            refuse(*area, "a link stands in place of its lock");
            return;
        }
        unique_hfile record_file = area->open_own_entry(commit_record_name, GENERIC_READ | DELETE, share_everything,
                                                        relative_disposition::open, FILE_NON_DIRECTORY_FILE);
        if (!record_file) {
            const DWORD error = GetLastError();
            if (error == ERROR_CANT_ACCESS_FILE) {
                lock.reset();
                refuse(*area, "a link stands in place of its record");
                return;
            }
            if (!means_gone(error)) {
                raise_win32(0x6bbb815897c0bcfe, error);
            }
            // No commit began there: the run ended while it staged.
            lock.reset();
            remove_quietly(*area);
            tell({recovery_event::kind::removed, area->final_path(), 0, {}});
            return;
        }
        const auto record = secret_ ? read_commit_record(record_file.get(), *secret_) : std::nullopt;
        if (!record) {
            record_file.reset();
            lock.reset();
            refuse(*area, "it does not prove to be written by this machine's elevated updater");
            return;
        }
        // The staged files' paths as the commit wrote them: the staging root
        // below the installation folder as the updater names it.
        const std::wstring area_text = installation_text_ + L"\\" + staging_folder_name + L"\\" + name;
        commit_finisher finisher(installation_, installation_text_, *area, area_text, registry_keys_);
        try {
            finisher.judge(*record);
        } catch (const refused_record& e) {
            record_file.reset();
            lock.reset();
            refuse(*area, e.what());
            return;
        }
        finisher.require_finishable();
        const std::size_t files = finisher.finish();
        pass_recovery_step();
        check_last_error(0x5a7dea4dad8c33f6, remove_commit_record(record_file));
        record_file.reset();
        lock.reset();
        remove_quietly(*area);
        tell({recovery_event::kind::finished, area->final_path(), files, {}});
    }

private:
    void tell(const recovery_event& event) const
    {
        if (report_) {
            report_(event);
        }
    }

    void refuse(const opened_folder& area, std::string reason) const
    {
        remove_quietly(area);
        tell({recovery_event::kind::refused, area.final_path(), 0, std::move(reason)});
    }

    const opened_folder& installation_;
    const std::wstring& installation_text_;
    const opened_folder& root_;
    std::span<const std::wstring> registry_keys_;
    const std::optional<commit_secret>& secret_;
    const recovery_report& report_;
};

} // namespace

void end_process_at_recovery_step_for_testing(unsigned step) noexcept
{
    recovery_steps_taken = 0;
    ending_recovery_step = step;
}

void finish_interrupted_commits(const fs::path& folder, std::span<const std::wstring> registry_keys,
                                const recovery_report& report)
{
    const auto installation = opened_folder::open(folder);
    if (!installation) {
        if (means_gone(GetLastError())) {
            return;
        }
        raise_last_error(0x3d50e152e1d284d2);
    }
    const auto root = opened_folder::open_inside(*installation, staging_folder_name);
    if (!root) {
        // A link there is never entered; the staging area refuses it as well.
        if (means_gone(GetLastError()) || GetLastError() == ERROR_CANT_ACCESS_FILE) {
            return;
        }
        raise_last_error(0xb98ca743b2dcf865);
    }
    const std::wstring installation_text = without_trailing_separator(folder.native());
    const auto secret = commit_secret_store().read();
    const area_recovery recovery(*installation, installation_text, *root, registry_keys, secret, report);
    std::vector<std::wstring> areas;
    root->for_each_entry([&areas](const std::wstring& name, DWORD attributes) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            areas.push_back(name);
        }
    });
    for (const auto& name : areas) {
        recovery.recover(name);
    }
}

} // namespace quen::um::executables::updater
