#pragma once
// The two backends behind `transaction`. Callers use `transaction`; this header
// is for the backends themselves and their tests.

#include "transaction/transaction.hpp"

namespace quen::um::executables::updater {

class transacted_key_backend {
public:
    virtual ~transacted_key_backend() = default;
    virtual LSTATUS set_value(std::wstring_view name, DWORD type, const void* data, DWORD size) = 0;
};

class transaction_backend {
public:
    virtual ~transaction_backend() = default;
    virtual bool is_valid() const noexcept = 0;
    // `lands_at` holds the path as given; a backend changes it to the existing
    // file's own name where the path reaches that file by another spelling.
    virtual unique_hfile create_file_for_writing(const std::filesystem::path& path,
                                                 std::filesystem::path& lands_at) = 0;
    virtual unique_hfile open_file_for_reading(const std::filesystem::path& path) = 0;
    virtual bool delete_file(const std::filesystem::path& path) = 0;
    virtual bool remove_directory(const std::filesystem::path& path) = 0;
    virtual bool copy_file(const std::filesystem::path& source, const std::filesystem::path& target) = 0;
    virtual bool delete_file_in(const opened_folder& folder, std::wstring_view name) = 0;
    virtual bool remove_directory_in(const opened_folder& folder, std::wstring_view name) = 0;
    virtual bool copy_file_into(const std::filesystem::path& source, const opened_folder& folder,
                                std::wstring_view name) = 0;
    virtual bool flush_file(const std::filesystem::path& path) = 0;
    virtual LSTATUS create_registry_key(HKEY parent, std::wstring_view sub_key, REGSAM access,
                                        std::unique_ptr<transacted_key_backend>& key) = 0;
    virtual bool commit() = 0;
    // The file that a failed commit stopped at, when a file did.
    virtual std::filesystem::path commit_refused_at() const { return {}; }
};

// True when every transacted call resolves and a probe shows that they work
// (Wine's CreateTransaction hands out a fake handle and its transacted
// registry call answers ERROR_CALL_NOT_IMPLEMENTED). Decided once per process.
bool kernel_transaction_manager_available();

// True when, besides, a transacted file can be created in the folder: a
// volume without file transactions (FAT, most network shares) refuses it.
bool kernel_file_transactions_work_in(const std::filesystem::path& folder);

// The kernel's backend; null when kernel_transaction_manager_available() is false.
std::unique_ptr<transaction_backend> make_kernel_transaction_backend();
// The same, also null when the folder's volume has no file transactions.
std::unique_ptr<transaction_backend> make_kernel_transaction_backend(const std::filesystem::path& folder);

// Our own backend. It stages in a folder of its own below `staging_root`, or,
// for a target on another volume or when the root is empty, below
// ".transactions" in the target's folder, so that every staged file lies on
// its target's volume. Before it starts it removes what earlier transactions
// left there when their process ended without cleaning up.
std::unique_ptr<transaction_backend> make_staged_transaction_backend(const std::filesystem::path& staging_root);

} // namespace quen::um::executables::updater
