// The Kernel Transaction Manager's backend. Every transacted call is resolved at
// run time: a static import of one that the system lacks would end the
// process at its first call.
#include "transaction/transaction_backend.hpp"

#include "platform/copy_bytes.hpp"
#include "platform/extended_length_path.hpp"
#include "platform/file_identity.hpp"
#include "platform/final_path.hpp"
#include "platform/opened_folder.hpp"
#include "platform/relative_open.hpp"

#include <mutex>
#include <string>

namespace quen::um::executables::updater {
namespace {

using create_transaction_fn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPGUID, DWORD, DWORD, DWORD, DWORD, LPWSTR);
using commit_transaction_fn = BOOL(WINAPI*)(HANDLE);
using create_file_transacted_fn = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE,
                                                  HANDLE, PUSHORT, PVOID);
using delete_file_transacted_fn = BOOL(WINAPI*)(LPCWSTR, HANDLE);
using remove_directory_transacted_fn = BOOL(WINAPI*)(LPCWSTR, HANDLE);
using copy_file_transacted_fn = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, LPPROGRESS_ROUTINE, LPVOID, LPBOOL, DWORD, HANDLE);
using set_current_transaction_fn = BOOLEAN(NTAPI*)(HANDLE);
using get_current_transaction_fn = HANDLE(NTAPI*)();
using reg_create_key_transacted_fn = LSTATUS(WINAPI*)(HKEY, LPCWSTR, DWORD, LPWSTR, DWORD, REGSAM,
                                                      const LPSECURITY_ATTRIBUTES, PHKEY, LPDWORD, HANDLE, PVOID);

struct ktm_functions {
    create_transaction_fn create_transaction = nullptr;
    commit_transaction_fn commit_transaction = nullptr;
    create_file_transacted_fn create_file_transacted = nullptr;
    delete_file_transacted_fn delete_file_transacted = nullptr;
    remove_directory_transacted_fn remove_directory_transacted = nullptr;
    copy_file_transacted_fn copy_file_transacted = nullptr;
    reg_create_key_transacted_fn reg_create_key_transacted = nullptr;
    // Optional: only the opens inside a folder's handle need them.
    set_current_transaction_fn set_current_transaction = nullptr;
    get_current_transaction_fn get_current_transaction = nullptr;
};

// A null module gives a null pointer and false, so a failed LoadLibraryExW needs no separate
// check. The target is written in both cases, so a failed lookup never leaves a stale pointer
// behind.
template <typename F>
bool resolve(HMODULE module, const char* name, F& function) noexcept
{
    function = module != nullptr ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
    return function != nullptr;
}

// A transaction that the kernel really made is a handle that exists, and
// opening an existing key inside it succeeds. Opening creates nothing, and
// the probe transaction is abandoned.
bool probe(const ktm_functions& f) noexcept
{
    unique_hfile probe_transaction(f.create_transaction(nullptr, nullptr, 0, 0, 0, 0, nullptr));
    DWORD flags = 0;
    if (!probe_transaction || !GetHandleInformation(probe_transaction.get(), &flags)) {
        return false;
    }
    unique_hkey key;
    return f.reg_create_key_transacted(HKEY_CURRENT_USER, L"Software", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ,
                                       nullptr, key.put(), nullptr, probe_transaction.get(), nullptr) == ERROR_SUCCESS;
}

// The function-local static runs the loading, lookups and probe once per process, at the first
// call. Every later call returns the same pointer, so a failed probe is never retried. It is null
// if any required function is missing or the probe fails. The pointee is a static, so the
// reference each kernel_transaction keeps stays valid for the whole process.
const ktm_functions* working_functions() noexcept
{
    static const ktm_functions* const functions = []() -> const ktm_functions* {
        static ktm_functions f;
        // Only from the system folder; the modules stay loaded for the process.
        const HMODULE ktm = LoadLibraryExW(L"ktmw32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        // kernel32.dll and ntdll.dll are mapped into every process, so a handle lookup suffices
        // for them. ktmw32.dll and advapi32.dll are loaded explicitly.
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        const HMODULE advapi = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        // The && chain stops at the first missing function. The whole set is then rejected, so the
        // pointers left null are never called.
        const bool resolved = resolve(ktm, "CreateTransaction", f.create_transaction) &&
            resolve(ktm, "CommitTransaction", f.commit_transaction) &&
            resolve(kernel, "CreateFileTransactedW", f.create_file_transacted) &&
            resolve(kernel, "DeleteFileTransactedW", f.delete_file_transacted) &&
            resolve(kernel, "RemoveDirectoryTransactedW", f.remove_directory_transacted) &&
            resolve(kernel, "CopyFileTransactedW", f.copy_file_transacted) &&
            resolve(advapi, "RegCreateKeyTransactedW", f.reg_create_key_transacted);
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        // This keeps the optional pair all-or-none as far as callers can tell. open_in_transaction
        // checks only set_current_transaction, so clearing it also hides a get_current_transaction
        // that resolved on its own.
        if (!resolve(ntdll, "RtlSetCurrentTransaction", f.set_current_transaction) ||
            !resolve(ntdll, "RtlGetCurrentTransaction", f.get_current_transaction)) {
            f.set_current_transaction = nullptr;
        }
        // Because of &&, the probe runs only when every required function resolved, so it never
        // calls a null pointer.
        return resolved && probe(f) ? &f : nullptr;
    }();
    return functions;
}

// The key handle was opened inside the transaction, so writes through it belong to that
// transaction as well.
class kernel_key final : public transacted_key_backend {
public:
    explicit kernel_key(unique_hkey key) noexcept : key_(std::move(key)) {}
    LSTATUS set_value(std::wstring_view name, DWORD type, const void* data, DWORD size) override
    {
        // The view need not be null-terminated, so it is copied into a string before reaching the
        // C API.
        const std::wstring value_name(name);
        return RegSetKeyValueW(key_.get(), nullptr, value_name.c_str(), type, data, size);
    }

private:
    unique_hkey key_;
};

class kernel_transaction final : public transaction_backend {
public:
    // The zero arguments ask for no timeout and no description. If creation fails, handle_ is
    // invalid and is_valid reports it; the other methods still pass the invalid handle on.
    explicit kernel_transaction(const ktm_functions& f)
        : f_(f), handle_(f.create_transaction(nullptr, nullptr, 0, 0, 0, 0, nullptr))
    {
    }

    // False either when no transaction was made or when an earlier failure of the means was
    // latched into error_.
    bool is_valid() const noexcept override { return handle_.is_valid() && error_ == ERROR_SUCCESS; }

    unique_hfile create_file_for_writing(const std::filesystem::path& path, std::filesystem::path& lands_at) override
    {
        // Once error_ is latched, every later write and commit fails at once and replays the
        // stored code as the last error.
        if (error_ != ERROR_SUCCESS) {
            SetLastError(error_);
            return {};
        }
        unique_hfile file(f_.create_file_transacted(extended_length_path(path).c_str(),
                                                    GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr, handle_.get(),
                                                    nullptr, nullptr));
        if (!file) {
            // A failure of the means, not of the target, leaves no promise.
            if (!is_target_refusal(GetLastError())) {
                error_ = GetLastError();
            }
            return file;
        }
        // The kernel keeps an existing file's own name; the caller learns it,
        // unless the handle's path runs through a link elsewhere.
        if (const auto own = final_path_of(file.get())) {
            const std::filesystem::path own_path(*own);
            // The caller's own parent spelling is kept; only the leaf name comes from the kernel.
            // Example: path C:\app\Client.exe over an existing client.exe gives a final path
            // ending in \app\client.exe. The parents are the same folder, so lands_at becomes
            // C:\app\client.exe. lands_at is left untouched when the final path is unknown or its
            // parent is another folder.
            if (same_file_system_object(own_path.parent_path(), path.parent_path())) {
                lands_at = path.parent_path() / own_path.filename();
            }
        }
        return file;
    }

    unique_hfile open_file_for_reading(const std::filesystem::path& path) override
    {
        // Opened inside the transaction, so a file written earlier in it reads with its
        // uncommitted contents.
        return unique_hfile(f_.create_file_transacted(extended_length_path(path).c_str(), GENERIC_READ,
                                                       FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                       nullptr, handle_.get(), nullptr, nullptr));
    }

    bool delete_file(const std::filesystem::path& path) override
    {
        // These transacted calls return their failure through the last error. Unlike
        // create_file_for_writing, they never latch error_, so a failure here does not block
        // commit.
        return f_.delete_file_transacted(extended_length_path(path).c_str(), handle_.get()) != FALSE;
    }

    bool remove_directory(const std::filesystem::path& path) override
    {
        return f_.remove_directory_transacted(extended_length_path(path).c_str(), handle_.get()) != FALSE;
    }

    bool copy_file(const std::filesystem::path& source, const std::filesystem::path& target) override
    {
        return f_.copy_file_transacted(extended_length_path(source).c_str(), extended_length_path(target).c_str(),
                                       nullptr, nullptr, nullptr, 0, handle_.get()) != FALSE;
    }

    // The kernel takes the thread's current transaction for every open:
    // that is how its transacted file calls work, and it makes an open by
    // name inside a folder's handle part of the transaction too.
    bool delete_file_in(const opened_folder& folder, std::wstring_view name) override
    {
        // FILE_NON_DIRECTORY_FILE makes the open refuse a folder, matching DeleteFileW.
        // remove_directory_in passes FILE_DIRECTORY_FILE so the open refuses a file.
        return remove_entry_in(folder, name, FILE_NON_DIRECTORY_FILE);
    }

    bool remove_directory_in(const opened_folder& folder, std::wstring_view name) override
    {
        return remove_entry_in(folder, name, FILE_DIRECTORY_FILE);
    }

    bool copy_file_into(const std::filesystem::path& source, const opened_folder& folder,
                        std::wstring_view name) override
    {
        // Reading through the transaction lets the source be a file that this same transaction
        // wrote.
        const unique_hfile from = open_file_for_reading(source);
        if (!from) {
            return false;
        }
        // overwrite_if creates the entry or replaces an existing one, inside the transaction
        // through the thread switch in open_in_transaction.
        unique_hfile to = open_in_transaction(folder, name, GENERIC_WRITE, FILE_SHARE_READ,
                                              relative_disposition::overwrite_if, FILE_NON_DIRECTORY_FILE);
        if (!to) {
            return false;
        }
        return copy_bytes(from.get(), to.get());
    }

    LSTATUS create_registry_key(HKEY parent, std::wstring_view sub_key, REGSAM access,
                                std::unique_ptr<transacted_key_backend>& key) override
    {
        const std::wstring name(sub_key);
        unique_hkey opened;
        // key is assigned only on ERROR_SUCCESS. On failure the caller's pointer keeps whatever it
        // held, and the status is returned unchanged.
        const LSTATUS status = f_.reg_create_key_transacted(parent, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                            access, nullptr, opened.put(), nullptr, handle_.get(),
                                                            nullptr);
        if (status == ERROR_SUCCESS) {
            key = std::make_unique<kernel_key>(std::move(opened));
        }
        return status;
    }

    // The kernel's commit makes the transaction's files durable itself.
    bool flush_file(const std::filesystem::path&) override { return true; }
    bool commit() override
    {
        // A latched failure refuses the commit. The handle stays open, so the transaction rolls
        // back when this object is destroyed.
        if (error_ != ERROR_SUCCESS) {
            SetLastError(error_);
            return false;
        }
        return f_.commit_transaction(handle_.get()) != FALSE;
    }

private:
    // The thread's current transaction is switched only around the one open, then the previous one
    // is restored, so other calls on this thread stay outside it. The open's last error is saved
    // before the restore and set again afterwards, so the caller sees the open's error, not the
    // switch's. Without the optional pair it fails with ERROR_CALL_NOT_IMPLEMENTED.
    unique_hfile open_in_transaction(const opened_folder& folder, std::wstring_view name, ACCESS_MASK access,
                                     DWORD share, relative_disposition disposition, ULONG options)
    {
        if (f_.set_current_transaction == nullptr) {
            SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
            return {};
        }
        const HANDLE previous = f_.get_current_transaction();
        f_.set_current_transaction(handle_.get());
        unique_hfile entry = folder.open_own_entry(name, access, share, disposition, options);
        const DWORD error = GetLastError();
        f_.set_current_transaction(previous);
        SetLastError(error);
        return entry;
    }

    bool remove_entry_in(const opened_folder& folder, std::wstring_view name, ULONG options)
    {
        // DELETE access is what set_delete_on_close needs. The entry is then removed when this
        // local handle closes on return, as a change inside the transaction that shows outside
        // only after commit.
        const unique_hfile entry = open_in_transaction(folder, name, DELETE | FILE_READ_ATTRIBUTES, share_everything,
                                                       relative_disposition::open, options);
        return entry && set_delete_on_close(entry.get(), true);
    }

    // Refers to the static set built in working_functions, which lives for the process.
    const ktm_functions& f_;
    // Holds the first failure of the means; no code path ever clears it.
    DWORD error_ = ERROR_SUCCESS;
    // Closing the last handle of an uncommitted transaction rolls it back.
    unique_hfile handle_;
};

} // namespace

bool kernel_transaction_manager_available()
{
    return working_functions() != nullptr;
}

bool kernel_file_transactions_work_in(const std::filesystem::path& folder)
{
    const ktm_functions* f = working_functions();
    if (f == nullptr) {
        return false;
    }
    // Each probe uses its own transaction, separate from any backend made afterwards.
    unique_hfile probe_transaction(f->create_transaction(nullptr, nullptr, 0, 0, 0, 0, nullptr));
    if (!probe_transaction) {
        return false;
    }
    // Deleted on close and inside a transaction that is never committed: the
    // probe leaves nothing, whatever happens to the process.
    const std::filesystem::path probe_file =
        folder / (L"~transaction-probe-" + std::to_wstring(GetCurrentProcessId()) + L".tmp");
    // Only whether the create succeeds is tested. file is destroyed before probe_transaction, so
    // the file closes before the transaction rolls back.
    const unique_hfile file(f->create_file_transacted(extended_length_path(probe_file).c_str(), GENERIC_WRITE, 0,
                                                       nullptr, CREATE_NEW,
                                                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr,
                                                       probe_transaction.get(), nullptr, nullptr));
    return file.is_valid();
}

std::unique_ptr<transaction_backend> make_kernel_transaction_backend()
{
    // A backend returned here can still hold an invalid transaction handle; callers learn that
    // through is_valid.
    const ktm_functions* f = working_functions();
    if (f == nullptr) {
        return nullptr;
    }
    return std::make_unique<kernel_transaction>(*f);
}

std::unique_ptr<transaction_backend> make_kernel_transaction_backend(const std::filesystem::path& folder)
{
    // Checks that the given folder takes transacted files before building a backend with a fresh
    // transaction.
    if (!kernel_file_transactions_work_in(folder)) {
        return nullptr;
    }
    return make_kernel_transaction_backend();
}

} // namespace quen::um::executables::updater
