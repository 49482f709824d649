/*
 * Implements the public transaction and transacted_key wrappers by forwarding each operation to a
 * backend chosen at construction: the kernel's backend when make_kernel_transaction_backend
 * returns one, otherwise the staged backend. Each wrapper that takes a path first refuses a
 * relative one, then, with no backend, fails with no_backend_error_, setting the thread's last
 * error itself on those paths without reaching a backend. The operations inside an opened folder
 * take no relative check for the name, which is opened inside that folder. is_target_refusal sorts
 * a failure's error into a refusal by the target or a failure of the transaction's means.
 */
#include "transaction/transaction.hpp"

#include "transaction/staged_transaction_backend.hpp"
#include "transaction/transaction_backend.hpp"

namespace quen::um::executables::updater {
namespace {

// Without a folder the staged backend gets an empty root, which makes it stage below
// ".transactions" beside each target.
std::unique_ptr<transaction_backend> choose_backend()
{
    if (auto kernel = make_kernel_transaction_backend()) {
        return kernel;
    }
    return make_staged_transaction_backend({});
}

// The kernel's backend is taken only where the folder's volume has file transactions; otherwise
// staging goes to folder/.transactions, on the folder's volume.
std::unique_ptr<transaction_backend> choose_backend(const std::filesystem::path& folder)
{
    if (auto kernel = make_kernel_transaction_backend(folder)) {
        return kernel;
    }
    return make_staged_transaction_backend(folder / staging_folder_name);
}

// A relative path would depend on the process's current folder, which may
// change between an operation and the commit.
bool refuse_relative(const std::filesystem::path& path) noexcept
{
    if (path.is_absolute()) {
        return false;
    }
    // The caller returns its own failure value; only the last error tells why.
    SetLastError(ERROR_BAD_PATHNAME);
    return true;
}

} // namespace

// error() reads the code back as a DWORD, so the Win32 error travels with the exception.
transaction_failure::transaction_failure(DWORD error)
    : std::system_error(static_cast<int>(error), std::system_category(), "the transaction failed")
{
}

// Any error not listed here, such as ERROR_NOT_ENOUGH_MEMORY or ERROR_DISK_FULL, counts as a
// failure of the means, not of the target.
bool is_target_refusal(DWORD error) noexcept
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_DRIVE:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_DELETE_PENDING:
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
        return true;
    default:
        return false;
    }
}

transacted_key::transacted_key() noexcept = default;
transacted_key::transacted_key(std::unique_ptr<transacted_key_backend> backend) noexcept
    : backend_(std::move(backend))
{
}
transacted_key::transacted_key(transacted_key&&) noexcept = default;
transacted_key& transacted_key::operator=(transacted_key&&) noexcept = default;
transacted_key::~transacted_key() = default;

LSTATUS transacted_key::set_value(std::wstring_view name, DWORD type, const void* data, DWORD size)
{
    // A default-constructed or moved-from key has no backend, so it fails with
    // ERROR_INVALID_HANDLE instead of reaching through null.
    if (!backend_) {
        return ERROR_INVALID_HANDLE;
    }
    return backend_->set_value(name, type, data, size);
}

// no_backend_error_ keeps its default, error_transaction_not_active, here.
transaction::transaction() : backend_(choose_backend()) {}
// A relative folder would put the staging wherever the current folder is.
transaction::transaction(const std::filesystem::path& folder)
    : backend_(folder.is_absolute() ? choose_backend(folder) : nullptr),
      no_backend_error_(folder.is_absolute() ? error_transaction_not_active : static_cast<DWORD>(ERROR_BAD_PATHNAME))
{
}
// A null backend makes every operation fail with error_transaction_not_active.
transaction::transaction(std::unique_ptr<transaction_backend> backend) noexcept : backend_(std::move(backend)) {}
transaction::transaction(transaction&&) noexcept = default;
transaction& transaction::operator=(transaction&&) noexcept = default;
transaction::~transaction() = default;

bool transaction::is_valid() const noexcept
{
    // A present backend may still have become invalid; both must hold.
    return backend_ && backend_->is_valid();
}

unique_hfile transaction::create_file_for_writing(const std::filesystem::path& path, std::filesystem::path* lands_at)
{
    // lands_at gets the path as given first, so the caller has it even when the call fails before
    // reaching the backend.
    if (lands_at != nullptr) {
        *lands_at = path;
    }
    if (refuse_relative(path)) {
        return {};
    }
    if (!backend_) {
        SetLastError(no_backend_error_);
        return {};
    }
    // The backend gets a copy holding the given path and may change it to the existing file's own
    // spelling; it is passed on only when a handle came back, so a failed call leaves lands_at as
    // given.
    std::filesystem::path placed = path;
    unique_hfile file = backend_->create_file_for_writing(path, placed);
    if (file && lands_at != nullptr) {
        *lands_at = std::move(placed);
    }
    return file;
}

unique_hfile transaction::open_file_for_reading(const std::filesystem::path& path)
{
    if (refuse_relative(path)) {
        return {};
    }
    if (!backend_) {
        SetLastError(no_backend_error_);
        return {};
    }
    return backend_->open_file_for_reading(path);
}

bool transaction::delete_file(const std::filesystem::path& path)
{
    if (refuse_relative(path)) {
        return false;
    }
    if (!backend_) {
        SetLastError(no_backend_error_);
        return false;
    }
    return backend_->delete_file(path);
}

bool transaction::remove_directory(const std::filesystem::path& path)
{
    if (refuse_relative(path)) {
        return false;
    }
    if (!backend_) {
        SetLastError(no_backend_error_);
        return false;
    }
    return backend_->remove_directory(path);
}

bool transaction::copy_file(const std::filesystem::path& source, const std::filesystem::path& target)
{
    // When the source is relative the target is not looked at; either way the error is
    // ERROR_BAD_PATHNAME.
    if (refuse_relative(source) || refuse_relative(target)) {
        return false;
    }
    if (!backend_) {
        SetLastError(no_backend_error_);
        return false;
    }
    return backend_->copy_file(source, target);
}

bool transaction::delete_file_in(const opened_folder& folder, std::wstring_view name)
{
    // No relative check: the name is taken inside the caller's opened folder, not resolved from
    // the current folder.
    if (!backend_) {
        SetLastError(no_backend_error_);
        return false;
    }
    return backend_->delete_file_in(folder, name);
}

bool transaction::remove_directory_in(const opened_folder& folder, std::wstring_view name)
{
    if (!backend_) {
        SetLastError(no_backend_error_);
        return false;
    }
    return backend_->remove_directory_in(folder, name);
}

bool transaction::copy_file_into(const std::filesystem::path& source, const opened_folder& folder,
                                 std::wstring_view name)
{
    // Only the source is a path here; the target is a name inside the opened folder.
    if (refuse_relative(source)) {
        return false;
    }
    if (!backend_) {
        SetLastError(no_backend_error_);
        return false;
    }
    return backend_->copy_file_into(source, folder, name);
}

bool transaction::flush_file(const std::filesystem::path& path)
{
    if (refuse_relative(path)) {
        return false;
    }
    if (!backend_) {
        SetLastError(no_backend_error_);
        return false;
    }
    return backend_->flush_file(path);
}

LSTATUS transaction::create_registry_key(HKEY parent, std::wstring_view sub_key, REGSAM access, transacted_key& key)
{
    // The key is reset first, so on any failure the caller holds a key with is_open() false rather
    // than an earlier one.
    key = transacted_key();
    if (!backend_) {
        // Registry calls report through the returned status, so the stored error is returned
        // rather than put in the last error.
        return static_cast<LSTATUS>(no_backend_error_);
    }
    std::unique_ptr<transacted_key_backend> opened;
    const LSTATUS status = backend_->create_registry_key(parent, sub_key, access, opened);
    // Only on success does the key take the backend's opened key; on failure `opened` is dropped.
    if (status == ERROR_SUCCESS) {
        key = transacted_key(std::move(opened));
    }
    return status;
}

bool transaction::commit()
{
    if (!backend_) {
        SetLastError(no_backend_error_);
        return false;
    }
    return backend_->commit();
}

std::filesystem::path transaction::commit_refused_at() const
{
    // With no backend no file refused a commit, so the path is empty.
    return backend_ ? backend_->commit_refused_at() : std::filesystem::path();
}

} // namespace quen::um::executables::updater
