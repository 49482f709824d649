// Our own transaction road, for systems without a working Kernel Transaction
// Manager. Written files go to a staging folder; removals and registry values
// are recorded. Every operation first asks what the transaction has done to
// the path, then what the file system holds, so work inside the transaction
// sees its own writes. The commit puts everything in place; abandoning
// removes the staging folder.
//
// The staging folder holds a lock file that only its owner has open. A folder
// whose lock file can be opened (or is gone) belongs to a process that ended
// without cleaning up, and is removed before a new transaction starts.
#include "platform/transaction_road.hpp"

#include <fmt/xchar.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

constexpr DWORD error_transaction_not_active = 6701;
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr wchar_t lock_file_name[] = L"lock";

std::atomic<unsigned> staging_counter{0};

// Paths compare as the file system compares names: without regard to case,
// after making them absolute and normal.
std::wstring key_of(const fs::path& path)
{
    std::error_code ec;
    fs::path full = fs::absolute(path, ec);
    if (ec) {
        full = path;
    }
    std::wstring text = full.lexically_normal().make_preferred().wstring();
    while (text.size() > 3 && text.back() == L'\\') {
        text.pop_back();
    }
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

bool is_below(const std::wstring& key, const std::wstring& folder_key)
{
    return key.size() > folder_key.size() && key.compare(0, folder_key.size(), folder_key) == 0 &&
        (key[folder_key.size()] == L'\\' || folder_key.back() == L'\\');
}

bool is_predefined_key(HKEY key) noexcept
{
    for (HKEY predefined : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
                            HKEY_PERFORMANCE_DATA, HKEY_CURRENT_CONFIG, HKEY_DYN_DATA}) {
        if (key == predefined) {
            return true;
        }
    }
    return false;
}

bool fail(DWORD error) noexcept
{
    SetLastError(error);
    return false;
}

struct registry_value {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
};

// A key to create at the commit, and the values to set in it.
struct pending_key {
    unique_hkey parent; // a handle of our own, since the caller may close theirs first
    HKEY predefined_parent = nullptr;
    std::wstring sub_key;
    REGSAM access = 0;
    std::vector<registry_value> values;
    bool active = true;

    HKEY parent_key() const noexcept { return predefined_parent != nullptr ? predefined_parent : parent.get(); }
};

class staged_key final : public transacted_key_road {
public:
    explicit staged_key(std::shared_ptr<pending_key> key) noexcept : key_(std::move(key)) {}

    LSTATUS set_value(std::wstring_view name, DWORD type, const void* data, DWORD size) override
    {
        if (!key_->active) {
            return error_transaction_not_active;
        }
        if ((key_->access & KEY_SET_VALUE) != KEY_SET_VALUE) {
            return ERROR_ACCESS_DENIED;
        }
        const auto* bytes = static_cast<const BYTE*>(data);
        key_->values.push_back({std::wstring(name), type, std::vector<BYTE>(bytes, bytes + (data ? size : 0))});
        return ERROR_SUCCESS;
    }

private:
    std::shared_ptr<pending_key> key_;
};

// What the transaction has done to one file path.
struct file_change {
    fs::path target;
    fs::path staged; // empty: the file is removed
};

enum class visible_kind { absent, file, directory };

struct visible_entry {
    visible_kind kind = visible_kind::absent;
    DWORD absent_error = ERROR_FILE_NOT_FOUND;
    const file_change* change = nullptr; // set when the transaction changed the file
};

void remove_leftovers(const fs::path& root)
{
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path lock = it->path() / lock_file_name;
        unique_handle probe(CreateFileW(lock.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!probe && GetLastError() == ERROR_SHARING_VIOLATION) {
            continue; // a live transaction of another process
        }
        probe.reset();
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

class staged_transaction final : public transaction_road {
public:
    explicit staged_transaction(const fs::path& root)
    {
        if (root.empty()) {
            error_ = ERROR_PATH_NOT_FOUND; // no temporary folder to stage in
            return;
        }
        std::error_code ec;
        fs::create_directories(root, ec);
        remove_leftovers(root);
        for (int attempt = 0; attempt < 3 && !lock_; ++attempt) {
            folder_ = root / fmt::format(L"{}-{}-{}", GetCurrentProcessId(), GetTickCount64(), ++staging_counter);
            if (!CreateDirectoryW(folder_.c_str(), nullptr)) {
                error_ = GetLastError();
                continue;
            }
            // Closing the lock deletes it, also when the process dies, which
            // is what marks the folder as left over.
            const fs::path lock = folder_ / lock_file_name;
            lock_.reset(CreateFileW(lock.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
            if (!lock_) {
                error_ = GetLastError();
            }
        }
        if (!lock_) {
            folder_.clear();
        }
    }

    ~staged_transaction() override { release(); }

    bool is_valid() const noexcept override { return lock_.is_valid() && !finished_; }

    unique_handle create_file_for_writing(const fs::path& path) override
    {
        fs::path staged;
        unique_handle file = stage_new_file(path, staged);
        if (file) {
            record_write(path, staged);
        }
        return file;
    }

    unique_handle open_file_for_reading(const fs::path& path) override
    {
        if (!active()) {
            return {};
        }
        const visible_entry entry = look_up(path);
        if (entry.kind == visible_kind::absent) {
            SetLastError(entry.absent_error);
            return {};
        }
        if (entry.change != nullptr) {
            return unique_handle(CreateFileW(entry.change->staged.c_str(), GENERIC_READ, share_all, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        }
        return unique_handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    }

    bool delete_file(const fs::path& path) override
    {
        if (!active()) {
            return false;
        }
        const visible_entry entry = look_up(path);
        if (entry.kind == visible_kind::absent) {
            return fail(entry.absent_error);
        }
        if (entry.kind == visible_kind::directory) {
            return fail(ERROR_ACCESS_DENIED);
        }
        if (entry.change == nullptr) {
            // The system's call would fail now for a read-only file or one
            // that is open without delete sharing; so does this one.
            const DWORD attributes = GetFileAttributesW(path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
                return fail(ERROR_ACCESS_DENIED);
            }
            unique_handle probe(CreateFileW(path.c_str(), DELETE, share_all, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
            if (!probe) {
                return false;
            }
        }
        record_write(path, {});
        return true;
    }

    bool remove_directory(const fs::path& path) override
    {
        if (!active()) {
            return false;
        }
        const visible_entry entry = look_up(path);
        if (entry.kind == visible_kind::absent) {
            return fail(entry.absent_error);
        }
        if (entry.kind == visible_kind::file) {
            return fail(ERROR_DIRECTORY);
        }
        const std::wstring key = key_of(path);
        for (const auto& [file_key, change] : files_) {
            if (!change.staged.empty() && is_below(file_key, key)) {
                return fail(ERROR_DIR_NOT_EMPTY);
            }
        }
        std::error_code ec;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            if (look_up(it->path()).kind != visible_kind::absent) {
                return fail(ERROR_DIR_NOT_EMPTY);
            }
        }
        if (ec) {
            return fail(static_cast<DWORD>(ec.value()));
        }
        unique_handle probe(CreateFileW(path.c_str(), DELETE, share_all, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!probe) {
            return false;
        }
        removed_directories_.emplace(key, path);
        return true;
    }

    bool copy_file(const fs::path& source, const fs::path& target) override
    {
        unique_handle from = open_file_for_reading(source);
        if (!from) {
            return false;
        }
        fs::path staged;
        unique_handle to = stage_new_file(target, staged);
        if (!to) {
            return false;
        }
        std::vector<char> buffer(65536);
        for (;;) {
            DWORD read = 0;
            if (!ReadFile(from.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
                return discard_staged(staged);
            }
            if (read == 0) {
                break;
            }
            DWORD written = 0;
            if (!WriteFile(to.get(), buffer.data(), read, &written, nullptr) || written != read) {
                return discard_staged(staged);
            }
        }
        record_write(target, staged);
        return true;
    }

    LSTATUS create_registry_key(HKEY parent, std::wstring_view sub_key, REGSAM access,
                                std::unique_ptr<transacted_key_road>& key) override
    {
        if (!active()) {
            return static_cast<LSTATUS>(GetLastError());
        }
        auto pending = std::make_shared<pending_key>();
        pending->sub_key = std::wstring(sub_key);
        pending->access = access;
        // The rights are checked now, as the system's call checks them: the
        // key must open with the access asked for, or be creatable below the parent.
        unique_hkey existing;
        LSTATUS status = RegOpenKeyExW(parent, pending->sub_key.c_str(), 0, access, existing.put());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            return status;
        }
        if (is_predefined_key(parent)) {
            pending->predefined_parent = parent;
        } else {
            // Creating needs the right to add a key below the parent; opening
            // an existing key needs only a handle to it.
            status = RegOpenKeyExW(parent, nullptr, 0, KEY_CREATE_SUB_KEY, pending->parent.put());
            if (status != ERROR_SUCCESS && existing) {
                status = RegOpenKeyExW(parent, nullptr, 0, KEY_QUERY_VALUE, pending->parent.put());
            }
            if (status != ERROR_SUCCESS) {
                return status;
            }
        }
        keys_.push_back(pending);
        key = std::make_unique<staged_key>(std::move(pending));
        return ERROR_SUCCESS;
    }

    bool commit() override
    {
        if (!active()) {
            return false;
        }
        finished_ = true;
        DWORD first_error = ERROR_SUCCESS;
        const auto note = [&first_error](DWORD error) {
            if (first_error == ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
                first_error = error;
            }
        };
        // Removals first, deepest folders before their parents; no write can
        // lie below a removed folder, since writes there are refused.
        for (const auto& [key, change] : files_) {
            if (change.staged.empty() && !DeleteFileW(change.target.c_str())) {
                note(GetLastError());
            }
        }
        for (auto it = removed_directories_.rbegin(); it != removed_directories_.rend(); ++it) {
            if (!RemoveDirectoryW(it->second.c_str())) {
                note(GetLastError());
            }
        }
        for (const auto& [key, change] : files_) {
            if (!change.staged.empty() &&
                !MoveFileExW(change.staged.c_str(), change.target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
                note(GetLastError());
            }
        }
        for (const auto& pending : keys_) {
            pending->active = false;
            unique_hkey key;
            const LSTATUS created = RegCreateKeyExW(pending->parent_key(), pending->sub_key.c_str(), 0, nullptr,
                                                    REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.put(),
                                                    nullptr);
            if (created != ERROR_SUCCESS) {
                note(static_cast<DWORD>(created));
                continue;
            }
            for (const auto& value : pending->values) {
                const LSTATUS set = RegSetValueExW(key.get(), value.name.c_str(), 0, value.type, value.data.data(),
                                                   static_cast<DWORD>(value.data.size()));
                if (set != ERROR_SUCCESS) {
                    note(static_cast<DWORD>(set));
                }
            }
        }
        release();
        return first_error == ERROR_SUCCESS || fail(first_error);
    }

private:
    bool active() const noexcept
    {
        if (finished_) {
            return fail(error_transaction_not_active);
        }
        if (!lock_) {
            return fail(error_ != ERROR_SUCCESS ? error_ : error_transaction_not_active);
        }
        return true;
    }

    visible_entry look_up(const fs::path& path) const
    {
        const std::wstring key = key_of(path);
        visible_entry entry;
        if (const auto found = files_.find(key); found != files_.end()) {
            if (!found->second.staged.empty()) {
                entry.kind = visible_kind::file;
                entry.change = &found->second;
            }
            return entry;
        }
        if (removed_directories_.count(key) != 0) {
            return entry;
        }
        for (const auto& [folder_key, folder] : removed_directories_) {
            if (is_below(key, folder_key)) {
                entry.absent_error = ERROR_PATH_NOT_FOUND;
                return entry;
            }
        }
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            entry.absent_error = GetLastError();
            return entry;
        }
        entry.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? visible_kind::directory : visible_kind::file;
        return entry;
    }

    // A new staged file for `target`, after the checks that the system's call
    // would make on the target: its folder exists, it is not a folder, and an
    // existing file can be written and replaced.
    unique_handle stage_new_file(const fs::path& target, fs::path& staged)
    {
        if (!active()) {
            return {};
        }
        if (look_up(target.parent_path()).kind != visible_kind::directory) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return {};
        }
        const visible_entry entry = look_up(target);
        if (entry.kind == visible_kind::directory) {
            SetLastError(ERROR_ACCESS_DENIED);
            return {};
        }
        if (entry.kind == visible_kind::file && entry.change == nullptr) {
            unique_handle probe(CreateFileW(target.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!probe) {
                return {};
            }
        }
        staged = folder_ / fmt::format(L"{}.staged", ++files_staged_);
        // Shared in every way: nobody else knows the path, and the commit
        // must be able to move the file while the writer still holds it.
        return unique_handle(CreateFileW(staged.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    }

    bool discard_staged(const fs::path& staged)
    {
        const DWORD error = GetLastError();
        DeleteFileW(staged.c_str());
        return fail(error);
    }

    void record_write(const fs::path& target, const fs::path& staged)
    {
        auto& change = files_[key_of(target)];
        if (!change.staged.empty()) {
            DeleteFileW(change.staged.c_str()); // an earlier write of this transaction, now replaced
        }
        change.target = target;
        change.staged = staged;
    }

    void release() noexcept
    {
        for (const auto& pending : keys_) {
            pending->active = false;
        }
        if (!folder_.empty()) {
            lock_.reset();
            std::error_code ignored;
            // A staged file that its writer still holds stays until the next
            // transaction's clean-up.
            fs::remove_all(folder_, ignored);
        }
    }

    fs::path folder_;
    unique_handle lock_;
    DWORD error_ = ERROR_SUCCESS;
    bool finished_ = false;
    unsigned files_staged_ = 0;
    std::map<std::wstring, file_change> files_;
    std::map<std::wstring, fs::path> removed_directories_;
    std::vector<std::shared_ptr<pending_key>> keys_;
};

} // namespace

std::unique_ptr<transaction_road> make_staged_transaction_road(const fs::path& staging_root)
{
    return std::make_unique<staged_transaction>(staging_root);
}

fs::path default_staging_root()
{
    std::array<wchar_t, MAX_PATH + 1> buffer{};
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0 || length >= buffer.size()) {
        return {};
    }
    return fs::path(std::wstring(buffer.data(), length)) / L"Tarvendo" / L"transactions";
}

} // namespace quen::um::executables::updater
