#pragma once
// A file-system and registry transaction: nothing written inside it is
// visible at its final path before commit(); work inside it sees its own
// writes; destroying it without commit() leaves no trace. Where the system
// has a working Kernel Transaction Manager the kernel does the work; where it
// has none (Wine), the changes are staged and put in place at the commit.
//
// The operations follow the system's transacted calls: they return FALSE, an
// invalid handle or a registry status, with the thread's last error set. A
// relative path is refused with ERROR_BAD_PATHNAME. A commit that fails
// leaves every file and key as it was before it.
//
// A failure has one of two causes. The target's own (a missing folder, a
// file in use, denied access, a refused name) fails that one operation and
// leaves the transaction as it was. The transaction's own (out of handles,
// memory or disk space, a staging file that is not where it was left) leaves
// it unable to promise anything: is_valid() is false from then on, and every
// later operation and the commit fail.

#include "platform/unique_resource.hpp"

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace quen::um::executables::updater {

// ERROR_TRANSACTION_NOT_ACTIVE, which MinGW's winerror.h does not define:
// what an operation fails with once its transaction is finished or absent.
inline constexpr DWORD error_transaction_not_active = 6701;

class transaction_backend;
class transacted_key_backend;
class opened_folder;

// Where the staged backend stages: in the folder given to transaction(folder),
// or in a target's own folder when no folder is given or the target lies on
// another volume. Names that come from outside must keep out of it.
inline constexpr wchar_t staging_folder_name[] = L".transactions";

// Raised by a user of the transaction whose operation failed because of the
// transaction's own means, not the target: the work cannot go on.
class transaction_failure : public std::system_error {
public:
    explicit transaction_failure(DWORD error);
    DWORD error() const noexcept { return static_cast<DWORD>(code().value()); }
};

// Whether a failed operation's error is one that the target itself gives
// (missing, in use, refused, a name the system does not take), as opposed
// to one of the means (handles, memory, disk space, the device).
bool is_target_refusal(DWORD error) noexcept;

// A registry key created or opened inside a transaction.
class transacted_key {
public:
    transacted_key() noexcept;
    explicit transacted_key(std::unique_ptr<transacted_key_backend> backend) noexcept;
    transacted_key(transacted_key&&) noexcept;
    transacted_key& operator=(transacted_key&&) noexcept;
    ~transacted_key();

    bool is_open() const noexcept { return backend_ != nullptr; }
    // Like RegSetKeyValueW on the key itself.
    LSTATUS set_value(std::wstring_view name, DWORD type, const void* data, DWORD size);

private:
    std::unique_ptr<transacted_key_backend> backend_;
};

// What the recovery found in one staging folder that a run left behind.
struct recovery_event {
    enum class kind {
        finished, // a commit that a run ended in the middle of, now whole
        refused,  // a record that is not carried out; the folder goes as a leftover
        removed,  // a folder without a record: a run that ended while it staged
    };
    kind what = kind::removed;
    std::wstring area;
    std::size_t files = 0; // finished: the files put in place or removed
    std::string reason;    // refused: why, in UTF-8
};
using recovery_report = std::function<void(const recovery_event&)>;

// Finishes every commit of the staged backend in `folder` (a transaction
// made with that folder) that a run ended in the middle of: the commit goes
// forward, and its files and registry values stand as if it had ended
// normally; the staged files and the old versions of the files go only
// then. Until then no later transaction removes them. A commit that has not
// begun its first step leaves nothing to finish.
//
// Only a record that proves to be written by an elevated updater of this
// machine (keyed with its secret) is carried out, and only when every place
// it names lies inside `folder` or its own staging folder, or is a key under
// HKEY_CURRENT_USER that is one of `registry_keys` or lies below one. Any
// other record is refused whole before any step and its folder removed, as
// are the folders that hold no record; `report` hears of each. Raises when
// a proved record cannot be finished: nothing is changed then, and the
// record stays for the next update.
void finish_interrupted_commits(const std::filesystem::path& folder, std::span<const std::wstring> registry_keys,
                                const recovery_report& report = {});

class transaction {
public:
    // Never raises for a refusal of the system: a transaction that could not
    // be created fails every operation instead (is_valid() tells).
    // Without a folder, the kernel's backend is taken where its registry calls
    // work, and the staged backend stages beside each target.
    transaction();
    // For changes to the files in and below `folder`: the kernel's backend only
    // where a transacted file create works there, and the staged backend stages
    // below `folder`, on its volume. A relative folder gives a transaction
    // that is not valid and fails every operation with ERROR_BAD_PATHNAME.
    explicit transaction(const std::filesystem::path& folder);
    explicit transaction(std::unique_ptr<transaction_backend> backend) noexcept;
    transaction(transaction&&) noexcept;
    transaction& operator=(transaction&&) noexcept;
    // Abandons the transaction unless it was committed.
    ~transaction();

    bool is_valid() const noexcept;

    // GENERIC_WRITE, shared for reading, CREATE_ALWAYS. The folder must exist.
    // A path that reaches an existing file by another spelling (its short
    // name, other letter case) replaces that file under its own name, as the
    // system's call does; `lands_at`, when given, receives the path that the
    // file will have after the commit: that name, or the path as given.
    unique_hfile create_file_for_writing(const std::filesystem::path& path,
                                         std::filesystem::path* lands_at = nullptr);
    // GENERIC_READ, shared for reading, OPEN_EXISTING; sees this transaction's writes.
    unique_hfile open_file_for_reading(const std::filesystem::path& path);
    bool delete_file(const std::filesystem::path& path);
    // Empty folders only, as the system's call.
    bool remove_directory(const std::filesystem::path& path);
    // Replaces an existing target; copies what this transaction wrote to the source.
    bool copy_file(const std::filesystem::path& source, const std::filesystem::path& target);
    // The same three inside a folder that the caller opened and judged, by
    // the entry's name in it: the entry is opened now, inside the folder's
    // handle, never through a link and with the calling thread's rights, and
    // the commit acts through the handles held, never on a path resolved
    // again. A link at the name is refused with ERROR_CANT_ACCESS_FILE
    // (Windows shows it, Wine opens its target, which the final path tells).
    bool delete_file_in(const opened_folder& folder, std::wstring_view name);
    bool remove_directory_in(const opened_folder& folder, std::wstring_view name);
    bool copy_file_into(const std::filesystem::path& source, const opened_folder& folder, std::wstring_view name);
    // Makes what was written to the file durable, so that the commit need
    // not wait for it: for a writer that is done with the file while other
    // work goes on, or part-way through a large one that it still writes. The flush may run on a thread of the transaction's own
    // while the caller goes on; the commit waits for it and fails when it
    // failed. A file changed after it is flushed again at the commit. False
    // for a path that the transaction has not written.
    bool flush_file(const std::filesystem::path& path);
    // Like RegCreateKeyTransactedW with REG_OPTION_NON_VOLATILE.
    LSTATUS create_registry_key(HKEY parent, std::wstring_view sub_key, REGSAM access, transacted_key& key);

    bool commit();
    // After a failed commit: the file that refused it (one that another
    // program holds, for one), or empty when no one file did or the system
    // does not tell.
    std::filesystem::path commit_refused_at() const;

private:
    std::unique_ptr<transaction_backend> backend_;
    // What every operation fails with when there is no backend.
    DWORD no_backend_error_ = error_transaction_not_active;
};

} // namespace quen::um::executables::updater
