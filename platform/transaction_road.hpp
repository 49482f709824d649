#pragma once
// The two roads behind `transaction`. Callers use `transaction`; this header
// is for the roads themselves and their tests.

#include "platform/transaction.hpp"

namespace quen::um::executables::updater {

class transacted_key_road {
public:
    virtual ~transacted_key_road() = default;
    virtual LSTATUS set_value(std::wstring_view name, DWORD type, const void* data, DWORD size) = 0;
};

class transaction_road {
public:
    virtual ~transaction_road() = default;
    virtual bool is_valid() const noexcept = 0;
    virtual unique_handle create_file_for_writing(const std::filesystem::path& path) = 0;
    virtual unique_handle open_file_for_reading(const std::filesystem::path& path) = 0;
    virtual bool delete_file(const std::filesystem::path& path) = 0;
    virtual bool remove_directory(const std::filesystem::path& path) = 0;
    virtual bool copy_file(const std::filesystem::path& source, const std::filesystem::path& target) = 0;
    virtual LSTATUS create_registry_key(HKEY parent, std::wstring_view sub_key, REGSAM access,
                                        std::unique_ptr<transacted_key_road>& key) = 0;
    virtual bool commit() = 0;
};

// True when every transacted call resolves and a probe shows that they work
// (Wine's CreateTransaction hands out a fake handle and its transacted
// registry call answers ERROR_CALL_NOT_IMPLEMENTED). Decided once per process.
bool kernel_transaction_manager_available();

// The kernel's road; null when kernel_transaction_manager_available() is false.
std::unique_ptr<transaction_road> make_kernel_transaction_road();

// Our own road, staging in a folder of its own below `staging_root`. Before
// it starts it removes what earlier transactions left there when their
// process ended without cleaning up.
std::unique_ptr<transaction_road> make_staged_transaction_road(const std::filesystem::path& staging_root);

// %TEMP%\Tarvendo\transactions, empty when there is no temporary folder
// (the staged road then fails every operation): outside every folder whose files are
// installed or listed, so staged data never counts as an installed file.
std::filesystem::path default_staging_root();

} // namespace quen::um::executables::updater
