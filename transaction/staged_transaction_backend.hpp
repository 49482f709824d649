#pragma once
// The staged backend's inner parts, shared by its operations
// (staged_transaction_backend.cpp) and its commit (staged_commit.cpp).

#include "platform/file_identity.hpp"
#include "platform/opened_folder.hpp"
#include "transaction/staged_commit_record.hpp"
#include "transaction/staged_file_stamp.hpp"
#include "transaction/staged_flush_worker.hpp"
#include "transaction/staged_registry_place.hpp"
#include "transaction/staging_area.hpp"
#include "transaction/transaction_backend.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quen::um::executables::updater {

// Sets the thread's last error and gives false.
bool staged_fail(DWORD error) noexcept;

// Whether the system's calls would write over the open file: a read-only one
// they refuse with ERROR_ACCESS_DENIED, which is set then. Asked of the file
// itself, since where the host checks no permission (root under Wine) it
// opens for writing all the same.
bool may_replace_file(HANDLE existing) noexcept;

struct staged_registry_value {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
};

// A key to create at the commit, and the values to set in it.
struct staged_pending_key {
    unique_hkey parent;
    HKEY predefined_parent = nullptr;
    std::wstring sub_key;
    REGSAM access = 0;
    std::vector<staged_registry_value> values;
    // Where the key lies, for the commit's record.
    registry_place place;
    bool active = true;

    HKEY parent_key() const noexcept { return predefined_parent != nullptr ? predefined_parent : parent.get(); }
};

// What the transaction has done to one file path.
struct staged_file_change {
    std::filesystem::path target;
    std::filesystem::path staged; // empty: the file is removed
    // The transaction's own handle of the staged file while the file is among
    // the latest few it staged; closed after that, so that a reply of any
    // length holds a few handles only, and opened again by `staged` and
    // proved by `staged_index` where it is needed.
    unique_hfile staged_file;
    std::uint64_t staged_index = 0;
    std::uint64_t opened = 0; // which opening of the transaction's own handles this one is
    // Set by a flush before the commit: how the file stood then, so that the
    // commit flushes again only what changed since.
    std::optional<staged_file_stamp> flushed;
    // The flushes that ran beside the writer, part-way and at the end, in
    // the order queued; the commit waits for them. Each one's failure
    // counts, since after a failed fsync the host may have dropped what it
    // could not write and a later one succeed without it; the last one's
    // stamp tells whether the file changed since.
    std::vector<std::shared_ptr<const staged_flush_outcome>> flushes;
};

// A change inside a folder that the caller opened and judged
// (staged_changes_in_folders.cpp). Its handles are held from the moment it
// is recorded: a removal is carried out through the handle that was opened
// then, with the caller's rights, and a copy is staged in that folder and
// renamed into place inside it. There are few of them (an earlier
// installation's top level), unlike the staged files of an update.
struct staged_change_in_folder {
    opened_folder folder; // the transaction's own owner of the caller's folder
    std::wstring name;
    std::wstring key;
    // A removal: the entry. A copy: the file that the name held, moved aside
    // at the commit and removed with the transaction; empty when none.
    unique_hfile entry;
    // A copy: the staged file inside the folder, under a name of its own.
    unique_hfile staged;
    std::wstring staged_name;
    std::wstring aside_name;
    bool gone = false; // a removal whose entry someone else removed meanwhile
};

// Ends this process (with staged_transaction::commit_point_exit_code) just
// before the `step`-th step that a recovery of an interrupted commit takes,
// counted from 1 over every record (a move, a folder's removal, a value, the
// record's removal); 0, the default, never.
void end_process_at_recovery_step_for_testing(unsigned step) noexcept;

class staged_transaction final : public transaction_backend {
public:
    // An empty root: each volume stages below the folder of its first target.
    explicit staged_transaction(std::filesystem::path staging_root);
    ~staged_transaction() override;

    // The transaction keeps its own handle of each file it stages, and the
    // commit of each file it moves, open from the first step to the last,
    // as long as the system has open files to spare: under Wine each open
    // file takes a descriptor of the host, and a prefix's server and each of
    // its processes may hold no more than the host's `ulimit -n` (about 170
    // of them are the server's own). The first time an open fails for want
    // of them while the transaction holds at least this many, it keeps half
    // of what it held from then on and tries again; past that number each
    // file is opened again for each step and proved to be the same file. A
    // shortage with fewer held, or a second one, is the transaction's failure.
    static constexpr std::size_t least_held_to_back_off = 256;

    bool is_valid() const noexcept override;
    unique_hfile create_file_for_writing(const std::filesystem::path& path,
                                         std::filesystem::path& lands_at) override;
    unique_hfile open_file_for_reading(const std::filesystem::path& path) override;
    bool delete_file(const std::filesystem::path& path) override;
    bool remove_directory(const std::filesystem::path& path) override;
    bool copy_file(const std::filesystem::path& source, const std::filesystem::path& target) override;
    bool delete_file_in(const opened_folder& folder, std::wstring_view name) override;
    bool remove_directory_in(const opened_folder& folder, std::wstring_view name) override;
    bool copy_file_into(const std::filesystem::path& source, const opened_folder& folder,
                        std::wstring_view name) override;
    bool flush_file(const std::filesystem::path& path) override;
    LSTATUS create_registry_key(HKEY parent, std::wstring_view sub_key, REGSAM access,
                                std::unique_ptr<transacted_key_backend>& key) override;
    bool commit() override;
    std::filesystem::path commit_refused_at() const override { return commit_refused_at_; }

    // Tests only: the commit's `step`-th change of the file system or the
    // registry (counted from 1) fails as a refused call would, so that a
    // test can take every step's undo in turn. 0, the default, fails none.
    void fail_commit_step_for_testing(unsigned step) noexcept { failing_commit_step_ = step; }
    // Tests only: the process ends at once (TerminateProcess with
    // commit_point_exit_code) at the commit's `point`-th point, counted from
    // 1: the record written, before each step and each step of a take-back,
    // every step taken, the record removed. 0, the default, ends nowhere.
    void end_process_at_commit_point_for_testing(unsigned point) noexcept { ending_commit_point_ = point; }
    static constexpr UINT commit_point_exit_code = 0x7E;
    // Tests only: how many of the transaction's own handles of staged files
    // are open now.
    std::size_t open_staged_handles_for_testing() const noexcept;
    // Tests only: at most this many of its own handles held, as after a
    // shortage of open files.
    void limit_held_handles_for_testing(std::size_t limit) noexcept { hold_limit_ = limit; }
    std::size_t held_handles_limit_for_testing() const noexcept { return hold_limit_; }

private:
    enum class visible_kind { absent, file, directory };
    struct visible_entry {
        visible_kind kind = visible_kind::absent;
        DWORD absent_error = ERROR_FILE_NOT_FOUND;
        const staged_file_change* change = nullptr; // set when the transaction wrote the file
    };

    bool active() const noexcept;
    visible_entry look_up(const std::filesystem::path& path) const;
    visible_entry look_up(const std::filesystem::path& path, const std::wstring& key) const;
    // What the transaction itself has done at the key, if anything.
    std::optional<visible_entry> recorded(const std::wstring& key) const;
    // A folder that files are staged for, resolved once.
    struct known_folder {
        std::wstring key;    // the folder's own transaction key
        std::wstring prefix; // what the keys of its entries begin with
        file_identity identity;
    };
    // Null when the folder does not open as a folder, or the transaction
    // removed it or wrote a file in its place; the thread's last error says
    // why.
    const known_folder* folder_of_target(const std::filesystem::path& folder);
    bool is_staging_root(const std::wstring& key) const;
    bool is_in_staging_root(const std::wstring& key) const;
    bool may_take_commit_step() noexcept;
    void pass_commit_point() noexcept;
    // The commit's record (staged_commit_recording.cpp): written and flushed
    // before the first step, removed once every step is taken or taken back.
    // A record that cannot be removed keeps what it needs: the staged files
    // stay for the next start to finish the commit with.
    bool begin_commit_record(std::vector<commit_record_file> files);
    void end_commit_record() noexcept;
    // `beside` tells whether the area lies beside the target rather than
    // below the transaction's root.
    staging_area* area_for(const std::filesystem::path& target, const std::wstring& key, bool& beside);
    std::wstring volume_of_folder(const std::filesystem::path& folder, const std::wstring& key);
    // The transaction's own failure: it is no longer valid, and every later
    // operation and the commit fail with the error.
    void fail_transaction(DWORD error) noexcept;
    // Fails the transaction too unless the error is the target's own.
    void fail_unless_target_refusal(DWORD error) noexcept;
    unique_hfile stage_new_file(const std::filesystem::path& target, std::filesystem::path& lands_at,
                                 std::wstring& key, std::filesystem::path& staged, unique_hfile& own,
                                 std::uint64_t& staged_index);
    static bool discard_staged(const unique_hfile& staged) noexcept;
    void record_write(const std::filesystem::path& target, const std::wstring& key, const std::filesystem::path& staged,
                      unique_hfile own, std::uint64_t staged_index);
    // The transaction's own handle of the staged file, opened again when it
    // was closed; null with the thread's last error set when it cannot be.
    HANDLE own_handle(staged_file_change& change);
    // Closes the own handles of the staged files beyond what the transaction
    // holds at most, oldest first, each once its flushes have ended.
    void keep_open_staged_files_few();
    // After an open that failed: when the system ran out of open files while
    // the transaction holds many, closes every handle of its own that can
    // be opened again later, holds half as many from then on, and says that
    // the open may be tried again. False, with the error kept, otherwise.
    bool make_room_after_shortage();
    // An open of the transaction's own, tried once more after making room.
    template <class Open>
    auto open_with_room(Open open)
    {
        auto opened = open();
        if (!opened && make_room_after_shortage()) {
            opened = open();
        }
        return opened;
    }
    // The commit's phases: prove that every step can be taken (nothing
    // changes yet), move the files, write the registry. Each step taken
    // enters its undo in the log, which a failed step runs.
    struct commit_step;
    class undo_log;
    bool put_in_place();
    bool prove_commit(std::vector<commit_step>& steps);
    bool move_files(std::vector<commit_step>& steps, undo_log& undo);
    // The undo of a second name given to a replaced file.
    static void take_back_link(commit_step& step) noexcept;
    // For a replacement in place that the system refused: the second name
    // goes and the old file moves aside into it.
    static bool move_aside_after_all(commit_step& step, undo_log& undo);
    bool write_registry(undo_log& undo);
    // After a commit: removes the files that it replaced.
    void remove_replaced(std::vector<commit_step>& steps) noexcept;
    // The changes inside opened folders: recorded, proved and taken through
    // their own handles (staged_changes_in_folders.cpp).
    bool record_removal_in(const opened_folder& folder, std::wstring_view name, bool directory);
    bool removed_in_folder(const std::wstring& key) const noexcept;
    bool prove_changes_in_folders();
    bool take_changes_in_folders(undo_log& undo);
    void release_changes_in_folders() noexcept;
    void release() noexcept;

    std::filesystem::path root_;
    std::wstring root_volume_;
    DWORD error_ = ERROR_SUCCESS;
    bool finished_ = false;
    unsigned failing_commit_step_ = 0;
    unsigned commit_steps_taken_ = 0;
    unsigned ending_commit_point_ = 0;
    unsigned commit_points_passed_ = 0;
    unique_hfile commit_record_;
    // The target whose own refusal failed the commit.
    std::filesystem::path commit_refused_at_;
    bool keep_staged_for_recovery_ = false;
    std::map<std::wstring, std::unique_ptr<staging_area>> areas_; // by volume
    std::vector<std::wstring> staging_root_keys_;
    std::map<std::wstring, staged_file_change> files_;
    std::wstring last_written_; // the key of the latest write, which a writer flushes most often
    // The changes whose own handle is open, oldest first, each with the
    // opening it had when it entered; an entry whose change has had another
    // since is passed over.
    std::deque<std::pair<staged_file_change*, std::uint64_t>> open_staged_;
    std::uint64_t openings_ = 0;
    // How many handles of its own the transaction keeps open at most: no
    // bound until the system runs short of open files.
    std::size_t hold_limit_ = SIZE_MAX;
    bool backed_off_ = false;
    // While the commit proves and moves: its steps, whose handles of the
    // files it moves count among those held, and how many it holds.
    std::vector<commit_step>* commit_steps_ = nullptr;
    std::size_t commit_held_ = 0;
    std::map<std::wstring, std::filesystem::path> removed_directories_;
    std::vector<std::shared_ptr<staged_pending_key>> keys_;
    std::vector<staged_change_in_folder> changes_in_folders_;
    unsigned names_in_folders_ = 0;
    bool committed_ = false;
    // By the resolved folder, as a transaction key ends before a name. A
    // volume found wrong through a folder changed meanwhile costs nothing
    // but a commit that fails: a move between volumes is refused.
    std::map<std::wstring, std::wstring> volumes_;
    // By the folder's path as the caller wrote it. An entry holds only while
    // that path still opens the same folder, which every use proves.
    std::map<std::wstring, known_folder> folders_;
    // Last, so that it ends before the handles it flushes are closed.
    staged_flush_worker flusher_;
};

// What a commit has done, to be taken back when a later step fails
// (staged_commit.cpp, staged_changes_in_folders.cpp).
class staged_transaction::undo_log {
public:
    explicit undo_log(std::function<void()> before_each_step) : before_each_step_(std::move(before_each_step)) {}

    void add(std::function<void()> step) { steps_.push_back(std::move(step)); }

    // Takes back what was done; the failure that made it necessary stays the
    // thread's last error.
    bool fail()
    {
        const DWORD error = GetLastError();
        for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
            before_each_step_();
            (*it)();
        }
        steps_.clear();
        return staged_fail(error);
    }

private:
    std::function<void()> before_each_step_;
    std::vector<std::function<void()>> steps_;
};

} // namespace quen::um::executables::updater
