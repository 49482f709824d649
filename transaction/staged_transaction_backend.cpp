// Our own transaction backend, for systems without a working Kernel Transaction
// Manager. Written files are staged on their target's volume; removals and
// registry values are recorded. Every operation first asks what the
// transaction has done to the path, then what the file system holds, so work
// inside the transaction sees its own writes. The commit puts everything in
// place (staged_commit.cpp); abandoning removes what was staged.
#include "transaction/staged_transaction_backend.hpp"

#include "platform/extended_length_path.hpp"
#include "platform/final_path.hpp"
#include "platform/folder_listing.hpp"
#include "transaction/transaction_path.hpp"

#include <system_error>
#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

class staged_key final : public transacted_key_backend {
public:
    explicit staged_key(std::shared_ptr<staged_pending_key> key) noexcept : key_(std::move(key)) {}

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
    std::shared_ptr<staged_pending_key> key_;
};

} // namespace

bool staged_fail(DWORD error) noexcept
{
    SetLastError(error);
    return false;
}

bool may_replace_file(HANDLE existing) noexcept
{
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(existing, FileBasicInfo, &basic, sizeof(basic))) {
        return false;
    }
    return (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0 || staged_fail(ERROR_ACCESS_DENIED);
}

staged_transaction::staged_transaction(fs::path staging_root) : root_(std::move(staging_root))
{
    if (root_.empty()) {
        return; // every volume stages beside its first target
    }
    root_volume_ = volume_of(root_.parent_path());
    if (root_volume_.empty()) {
        error_ = GetLastError();
        return;
    }
    // Made now, so that a place that cannot hold the staged files shows at once.
    auto& area = areas_[root_volume_];
    area = std::make_unique<staging_area>(root_);
    staging_root_keys_.push_back(transaction_key_of(root_));
    if (!area->is_valid()) {
        error_ = area->error();
    }
}

staged_transaction::~staged_transaction()
{
    release();
}

bool staged_transaction::is_valid() const noexcept
{
    return error_ == ERROR_SUCCESS && !finished_;
}

unique_hfile staged_transaction::create_file_for_writing(const fs::path& path, fs::path& lands_at)
{
    unique_hfile own;
    fs::path staged;
    std::wstring key;
    std::uint64_t index = 0;
    unique_hfile file = stage_new_file(path, lands_at, key, staged, own, index);
    if (file) {
        record_write(lands_at, key, staged, std::move(own), index);
    }
    return file;
}

unique_hfile staged_transaction::open_file_for_reading(const fs::path& path)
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
        // The writer holds the staged file for writing, so a reader must share that.
        return open_known_file(entry.change->staged, GENERIC_READ, share_all, entry.change->staged_index);
    }
    return unique_hfile(CreateFileW(extended_length_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool staged_transaction::delete_file(const fs::path& path)
{
    if (!active()) {
        return false;
    }
    const visible_entry entry = look_up(path);
    if (entry.kind == visible_kind::absent) {
        return staged_fail(entry.absent_error);
    }
    if (entry.kind == visible_kind::directory) {
        return staged_fail(ERROR_ACCESS_DENIED);
    }
    if (entry.change == nullptr) {
        // The system's call would fail now for a read-only file or one that
        // is open without delete sharing; so does this one.
        const std::wstring call_path = extended_length_path(path);
        const DWORD attributes = GetFileAttributesW(call_path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            return staged_fail(ERROR_ACCESS_DENIED);
        }
        unique_hfile probe(CreateFileW(call_path.c_str(), DELETE, share_all, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!probe) {
            return false;
        }
    }
    record_write(path, transaction_key_of(path), {}, {}, 0);
    return true;
}

bool staged_transaction::remove_directory(const fs::path& path)
{
    if (!active()) {
        return false;
    }
    const visible_entry entry = look_up(path);
    if (entry.kind == visible_kind::absent) {
        return staged_fail(entry.absent_error);
    }
    if (entry.kind == visible_kind::file) {
        return staged_fail(ERROR_DIRECTORY);
    }
    const std::wstring key = transaction_key_of(path);
    for (const auto& [file_key, change] : files_) {
        if (!change.staged.empty() && key_is_below(file_key, key)) {
            return staged_fail(ERROR_DIR_NOT_EMPTY);
        }
    }
    unique_hfile probe(CreateFileW(extended_length_path(path).c_str(), DELETE | FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                   share_all, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!probe) {
        return false;
    }
    const auto entries = list_folder(probe.get());
    if (!entries) {
        return false;
    }
    for (const auto& inside : *entries) {
        if (look_up(path / inside.name).kind != visible_kind::absent) {
            return staged_fail(ERROR_DIR_NOT_EMPTY);
        }
    }
    removed_directories_.emplace(key, path);
    return true;
}

bool staged_transaction::copy_file(const fs::path& source, const fs::path& target)
{
    unique_hfile from = open_file_for_reading(source);
    if (!from) {
        return false;
    }
    unique_hfile own;
    std::wstring key;
    fs::path staged;
    fs::path lands_at = target;
    std::uint64_t index = 0;
    unique_hfile to = stage_new_file(target, lands_at, key, staged, own, index);
    if (!to) {
        return false;
    }
    std::vector<char> buffer(65536);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(from.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            return discard_staged(own);
        }
        if (read == 0) {
            break;
        }
        DWORD written = 0;
        if (!WriteFile(to.get(), buffer.data(), read, &written, nullptr) || written != read) {
            return discard_staged(own);
        }
    }
    record_write(lands_at, key, staged, std::move(own), index);
    return true;
}

bool staged_transaction::flush_file(const fs::path& path)
{
    if (!active()) {
        return false;
    }
    auto found = files_.find(last_written_);
    if (found == files_.end() || found->second.target != path) {
        found = files_.find(transaction_key_of(path));
    }
    if (found == files_.end() || found->second.staged.empty()) {
        return staged_fail(ERROR_FILE_NOT_FOUND);
    }
    staged_file_change& change = found->second;
    const HANDLE own = own_handle(change);
    if (own == nullptr) {
        return false;
    }
    change.flushed.reset();
    auto outcome = flusher_.flush(own);
    if (change.flushes.empty() || change.flushes.back() != outcome) {
        change.flushes.push_back(std::move(outcome));
    }
    return true;
}

LSTATUS staged_transaction::create_registry_key(HKEY parent, std::wstring_view sub_key, REGSAM access,
                                                std::unique_ptr<transacted_key_backend>& key)
{
    if (!active()) {
        return static_cast<LSTATUS>(GetLastError());
    }
    auto pending = std::make_shared<staged_pending_key>();
    pending->sub_key = std::wstring(sub_key);
    pending->access = access;
    // The commit's record names the key by its root and path, for a later
    // process to write it again: a key below another root is refused.
    auto place = registry_place_of(parent, sub_key);
    if (!place) {
        return static_cast<LSTATUS>(GetLastError());
    }
    pending->place = std::move(*place);
    // The rights are checked now, as the system's call checks them: the key
    // must open with the access asked for, or be creatable below the parent.
    unique_hkey existing;
    LSTATUS status = RegOpenKeyExW(parent, pending->sub_key.c_str(), 0, access, existing.put());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return status;
    }
    if (is_predefined_key(parent)) {
        pending->predefined_parent = parent;
    } else {
        // A handle of our own, since the caller may close theirs first.
        // Creating needs the right to add a key below the parent; opening an
        // existing key needs only a handle to it.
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

bool staged_transaction::active() const noexcept
{
    if (finished_) {
        return staged_fail(error_transaction_not_active);
    }
    if (error_ != ERROR_SUCCESS) {
        return staged_fail(error_);
    }
    return true;
}

staged_transaction::visible_entry staged_transaction::look_up(const fs::path& path) const
{
    return look_up(path, transaction_key_of(path));
}

std::optional<staged_transaction::visible_entry> staged_transaction::recorded(const std::wstring& key) const
{
    visible_entry entry;
    if (const auto found = files_.find(key); found != files_.end()) {
        if (!found->second.staged.empty()) {
            entry.kind = visible_kind::file;
            entry.change = &found->second;
        }
        return entry;
    }
    if (removed_directories_.count(key) != 0 || is_staging_root(key) || removed_in_folder(key)) {
        return entry;
    }
    for (const auto& [folder_key, folder] : removed_directories_) {
        if (key_is_below(key, folder_key)) {
            entry.absent_error = ERROR_PATH_NOT_FOUND;
            return entry;
        }
    }
    return std::nullopt;
}

staged_transaction::visible_entry staged_transaction::look_up(const fs::path& path, const std::wstring& key) const
{
    if (auto entry = recorded(key)) {
        return *entry;
    }
    visible_entry entry;
    const DWORD attributes = GetFileAttributesW(extended_length_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        entry.absent_error = GetLastError();
        return entry;
    }
    entry.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? visible_kind::directory : visible_kind::file;
    return entry;
}

const staged_transaction::known_folder* staged_transaction::folder_of_target(const fs::path& folder)
{
    // One open of the folder shows that it is there, that it is a folder,
    // and which one. A folder resolved before is taken again only while the
    // path still opens that same folder: one renamed away, removed, or put
    // back anew or as a link in its place resolves anew.
    const unique_hfile handle = open_with_room([&] {
        return unique_hfile(CreateFileW(extended_length_path(folder).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    });
    if (!handle) {
        return nullptr;
    }
    DWORD attributes = 0;
    const auto identity = identity_of(handle.get(), &attributes);
    if (!identity) {
        return nullptr;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        SetLastError(ERROR_DIRECTORY);
        return nullptr;
    }
    const std::wstring text = folder.lexically_normal().make_preferred().wstring();
    auto found = folders_.find(text);
    if (found == folders_.end() || !(found->second.identity == *identity)) {
        auto prefix = transaction_key_prefix_of(handle.get());
        if (!prefix) {
            return nullptr;
        }
        known_folder resolved{transaction_key_of(folder), std::move(*prefix), *identity};
        found = folders_.insert_or_assign(text, std::move(resolved)).first;
    }
    // What the transaction did to the folder counts each time: it may have
    // removed it, or written a file in its place, and it records no folder.
    if (recorded(found->second.key)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    return &found->second;
}

bool staged_transaction::is_staging_root(const std::wstring& key) const
{
    for (const auto& root : staging_root_keys_) {
        if (key == root) {
            return true;
        }
    }
    return false;
}

bool staged_transaction::is_in_staging_root(const std::wstring& key) const
{
    for (const auto& root : staging_root_keys_) {
        if (key == root || key_is_below(key, root)) {
            return true;
        }
    }
    return false;
}

std::wstring staged_transaction::volume_of_folder(const fs::path& folder, const std::wstring& key)
{
    const std::wstring resolved_folder = key.substr(0, key.find_last_of(L'\\') + 1);
    if (const auto found = volumes_.find(resolved_folder); found != volumes_.end()) {
        return found->second;
    }
    std::wstring volume = volume_of(folder);
    if (!volume.empty()) {
        volumes_.emplace(resolved_folder, volume);
    }
    return volume;
}

staging_area* staged_transaction::area_for(const fs::path& target, const std::wstring& key, bool& beside)
{
    const fs::path folder = target.parent_path();
    const std::wstring volume = volume_of_folder(folder, key);
    beside = root_.empty() || volume != root_volume_;
    if (volume.empty()) {
        return nullptr;
    }
    auto& area = areas_[volume];
    if (!area) {
        const fs::path root = !root_.empty() && volume == root_volume_ ? root_ : folder / staging_folder_name;
        area = std::make_unique<staging_area>(root);
        staging_root_keys_.push_back(transaction_key_of(root));
    }
    if (!area->is_valid()) {
        SetLastError(area->error());
        return nullptr;
    }
    return area.get();
}

void staged_transaction::fail_transaction(DWORD error) noexcept
{
    if (error == ERROR_SUCCESS) {
        error = ERROR_GEN_FAILURE;
    }
    if (error_ == ERROR_SUCCESS) {
        error_ = error;
    }
    SetLastError(error);
}

void staged_transaction::fail_unless_target_refusal(DWORD error) noexcept
{
    if (!is_target_refusal(error)) {
        fail_transaction(error);
    }
    SetLastError(error);
}

unique_hfile staged_transaction::stage_new_file(const fs::path& target, fs::path& lands_at, std::wstring& key,
                                                 fs::path& staged, unique_hfile& own, std::uint64_t& staged_index)
{
    lands_at = target;
    if (!active()) {
        return {};
    }
    // Everything that would make the commit's move into the target fail is
    // refused here, where the caller can still skip this one file: the
    // commit fails as a whole. What fails for the transaction's own reasons
    // (handles, memory, its staging files) fails the transaction instead:
    // skipping the file would commit an update with a hole in it.
    if (!win32_keeps_name(target)) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    // One resolution of the target's folder serves every check below and
    // the record of the write.
    std::optional<std::wstring> prefix;
    if (const known_folder* folder = folder_of_target(target.parent_path())) {
        prefix = folder->prefix;
    } else {
        fail_unless_target_refusal(GetLastError());
        if (!active()) {
            return {};
        }
        if (look_up(target.parent_path()).kind != visible_kind::directory) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return {};
        }
        // A folder that does not open for its attributes is resolved by path.
    }
    const auto key_of_name = [&](const fs::path& name) {
        return prefix ? transaction_key_in(*prefix, name) : transaction_key_of(target.parent_path() / name);
    };
    key = key_of_name(target.filename());
    visible_entry entry = look_up(target, key);
    if (entry.kind == visible_kind::directory) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    if (entry.kind == visible_kind::absent && entry.absent_error != ERROR_FILE_NOT_FOUND) {
        fail_unless_target_refusal(entry.absent_error); // an invalid name, or a path too long
        return {};
    }
    if (entry.kind == visible_kind::file && entry.change == nullptr) {
        const unique_hfile probe = open_with_room([&] {
            return unique_hfile(CreateFileW(extended_length_path(target).c_str(),
                                            GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        });
        if (!probe || !may_replace_file(probe.get())) {
            fail_unless_target_refusal(GetLastError());
            return {};
        }
        // The name may reach the file by another spelling: its short name,
        // other letter case. The write replaces that file under its own
        // name, as the system's CREATE_ALWAYS does, and is one change with
        // every other spelling of it. A handle whose path runs elsewhere
        // went through a link; the name as given stands then.
        const auto own_path = final_path_of(probe.get());
        if (!own_path) {
            fail_transaction(GetLastError());
            return {};
        }
        const fs::path own(*own_path);
        const std::wstring own_key = key_of_name(own.filename());
        const bool in_the_folder = prefix && own_key == transaction_key_in(std::wstring(), own);
        if (in_the_folder && own.filename() != target.filename()) {
            key = own_key;
            lands_at = target.parent_path() / own.filename();
            if (const auto written = recorded(key); written && written->change != nullptr) {
                entry = *written;
            }
        }
    }
    if (entry.change != nullptr) {
        lands_at = entry.change->target; // the name that the first write gave it
    }
    const std::size_t areas_before = areas_.size();
    bool beside = false;
    staging_area* area = area_for(lands_at, key, beside);
    if (area == nullptr) {
        // Where the area would lie beside the target, a folder that refuses
        // it refuses the target too.
        if (beside) {
            fail_unless_target_refusal(GetLastError());
        } else {
            fail_transaction(GetLastError());
        }
        return {};
    }
    if (areas_.size() != areas_before) {
        // A new area may have put its folder where a link was, on the way
        // to the target: the folder then resolves anew.
        folders_.clear();
        key = transaction_key_of(lands_at);
    }
    if (is_in_staging_root(key)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    keep_open_staged_files_few();
    staged = area->new_path(L"staged");
    if (staged.empty() && make_room_after_shortage()) {
        staged = area->new_path(L"staged"); // a new sub-folder of the area takes a handle for a moment
    }
    if (staged.empty()) {
        fail_transaction(GetLastError());
        return {};
    }
    // Shared for reading only, so that nobody changes what is staged before
    // the commit. The transaction keeps a handle of its own: it flushes and
    // moves the file through it, also while the writer still holds the one
    // it was given.
    unique_hfile file = open_with_room([&] {
        return unique_hfile(CreateFileW(extended_length_path(staged).c_str(),
                                        GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE | SYNCHRONIZE, FILE_SHARE_READ,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    });
    if (!file) {
        fail_transaction(GetLastError());
        return {};
    }
    const auto index = file_index_of(file.get());
    if (!index || !DuplicateHandle(GetCurrentProcess(), file.get(), GetCurrentProcess(), own.put(), 0, FALSE,
                                   DUPLICATE_SAME_ACCESS)) {
        const DWORD error = GetLastError();
        discard_staged(file);
        fail_transaction(error);
        return {};
    }
    staged_index = *index;
    return file;
}

bool staged_transaction::discard_staged(const unique_hfile& staged) noexcept
{
    const DWORD error = GetLastError();
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(staged.get(), FileDispositionInfo, &disposition, sizeof(disposition));
    return staged_fail(error);
}

void staged_transaction::record_write(const fs::path& target, const std::wstring& key, const fs::path& staged,
                                      unique_hfile own, std::uint64_t staged_index)
{
    auto& change = files_[key];
    if (!change.flushes.empty()) {
        flusher_.wait(); // they flush through the handle that goes now
        change.flushes.clear();
    }
    if (!change.staged.empty()) {
        // An earlier write of this transaction, now replaced.
        if (change.staged_file) {
            discard_staged(change.staged_file);
        } else if (const unique_hfile earlier = open_known_file(change.staged, DELETE, FILE_SHARE_READ,
                                                                change.staged_index)) {
            discard_staged(earlier);
        }
    }
    change.target = target;
    change.staged = staged;
    change.staged_file = std::move(own);
    change.staged_index = staged_index;
    change.flushed.reset();
    if (change.staged_file) {
        change.opened = ++openings_;
        open_staged_.emplace_back(&change, change.opened);
    }
    last_written_ = key;
}

HANDLE staged_transaction::own_handle(staged_file_change& change)
{
    if (!change.staged_file) {
        keep_open_staged_files_few();
        change.staged_file = open_with_room([&] {
            return open_known_file(change.staged, GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE | SYNCHRONIZE,
                                   FILE_SHARE_READ, change.staged_index);
        });
        if (!change.staged_file) {
            return nullptr;
        }
        change.opened = ++openings_;
        open_staged_.emplace_back(&change, change.opened);
    }
    return change.staged_file.get();
}

void staged_transaction::keep_open_staged_files_few()
{
    while (!open_staged_.empty() && open_staged_.size() >= hold_limit_) {
        auto [change, opened] = open_staged_.front();
        if (change->staged_file && change->opened == opened) {
            // Where the disk is behind, the writer waits for it here.
            for (const auto& flush : change->flushes) {
                flusher_.wait_for(*flush);
            }
            change->staged_file.reset();
        }
        open_staged_.pop_front();
    }
}

std::size_t staged_transaction::open_staged_handles_for_testing() const noexcept
{
    std::size_t open = 0;
    for (const auto& [key, change] : files_) {
        open += change.staged_file ? 1 : 0;
    }
    return open;
}

void staged_transaction::release() noexcept
{
    for (const auto& pending : keys_) {
        pending->active = false;
    }
    flusher_.cancel(); // before the handles that it flushes are closed
    release_changes_in_folders();
    // Our handles first: the removal opens every entry for deleting.
    for (auto& [key, change] : files_) {
        change.staged_file.reset();
    }
    for (auto& [volume, area] : areas_) {
        if (keep_staged_for_recovery_) {
            area->keep_for_recovery();
        } else {
            area->release();
        }
    }
}

std::unique_ptr<transaction_backend> make_staged_transaction_backend(const fs::path& staging_root)
{
    return std::make_unique<staged_transaction>(staging_root);
}

} // namespace quen::um::executables::updater
