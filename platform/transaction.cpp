/*
 * Forwards every transaction and transacted-key operation to a road object chosen at construction.
 * The default constructor prefers the kernel's transactions and falls back to a staged road under
 * the default staging root. Each forwarding method first checks that a road is held. A moved-from
 * or road-less object reports failure instead of dereferencing: file operations set the last error
 * and return an empty handle or false, and registry operations return the status directly.
 */
#include "platform/transaction.hpp"

#include "platform/transaction_road.hpp"

namespace quen::um::executables::updater {
namespace {

// Set as the last error, or returned as the status, whenever no road is held, so callers see the
// same code whichever operation they tried.
constexpr DWORD error_transaction_not_active = 6701;

std::unique_ptr<transaction_road> choose_road()
{
    // The kernel factory returns null when the kernel manager is not available, which sends the
    // choice on to the staged road.
    if (auto kernel = make_kernel_transaction_road()) {
        return kernel;
    }
    return make_staged_transaction_road(default_staging_root());
}

} // namespace

transacted_key::transacted_key() noexcept = default;
transacted_key::transacted_key(std::unique_ptr<transacted_key_road> road) noexcept : road_(std::move(road)) {}
transacted_key::transacted_key(transacted_key&&) noexcept = default;
transacted_key& transacted_key::operator=(transacted_key&&) noexcept = default;
transacted_key::~transacted_key() = default;

LSTATUS transacted_key::set_value(std::wstring_view name, DWORD type, const void* data, DWORD size)
{
    if (!road_) {
        return ERROR_INVALID_HANDLE;
    }
    return road_->set_value(name, type, data, size);
}

transaction::transaction() : road_(choose_road()) {}
transaction::transaction(std::unique_ptr<transaction_road> road) noexcept : road_(std::move(road)) {}
transaction::transaction(transaction&&) noexcept = default;
transaction& transaction::operator=(transaction&&) noexcept = default;
transaction::~transaction() = default;

bool transaction::is_valid() const noexcept
{
    return road_ && road_->is_valid();
}

unique_handle transaction::create_file_for_writing(const std::filesystem::path& path)
{
    if (!road_) {
        SetLastError(error_transaction_not_active);
        return {};
    }
    return road_->create_file_for_writing(path);
}

unique_handle transaction::open_file_for_reading(const std::filesystem::path& path)
{
    if (!road_) {
        SetLastError(error_transaction_not_active);
        return {};
    }
    return road_->open_file_for_reading(path);
}

bool transaction::delete_file(const std::filesystem::path& path)
{
    if (!road_) {
        SetLastError(error_transaction_not_active);
        return false;
    }
    return road_->delete_file(path);
}

bool transaction::remove_directory(const std::filesystem::path& path)
{
    if (!road_) {
        SetLastError(error_transaction_not_active);
        return false;
    }
    return road_->remove_directory(path);
}

bool transaction::copy_file(const std::filesystem::path& source, const std::filesystem::path& target)
{
    if (!road_) {
        SetLastError(error_transaction_not_active);
        return false;
    }
    return road_->copy_file(source, target);
}

LSTATUS transaction::create_registry_key(HKEY parent, std::wstring_view sub_key, REGSAM access, transacted_key& key)
{
    // Cleared first, so on any failure the caller's key holds no road and its set_value returns
    // ERROR_INVALID_HANDLE instead of writing through an earlier key.
    key = transacted_key();
    if (!road_) {
        return error_transaction_not_active;
    }
    std::unique_ptr<transacted_key_road> opened;
    const LSTATUS status = road_->create_registry_key(parent, sub_key, access, opened);
    if (status == ERROR_SUCCESS) {
        key = transacted_key(std::move(opened));
    }
    return status;
}

bool transaction::commit()
{
    if (!road_) {
        SetLastError(error_transaction_not_active);
        return false;
    }
    return road_->commit();
}

} // namespace quen::um::executables::updater
