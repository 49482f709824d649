// The staged backend's record of its commit: what the commit is about to do,
// in the staging area of the transaction's root, flushed before its first
// step. Nothing removes the staged files while the record is there: a run
// that ends between its first step and the record's removal leaves both for
// the next start, which finishes the commit (staged_recovery.cpp).
#include "transaction/staged_transaction_backend.hpp"

namespace quen::um::executables::updater {

void staged_transaction::pass_commit_point() noexcept
{
    if (++commit_points_passed_ == ending_commit_point_) {
        TerminateProcess(GetCurrentProcess(), commit_point_exit_code);
    }
}

bool staged_transaction::begin_commit_record(std::vector<commit_record_file> files)
{
    // The root's area is where the next start looks; without a root, the
    // area of the first volume that staged anything.
    staging_area* area = nullptr;
    if (const auto found = areas_.find(root_volume_); !root_.empty() && found != areas_.end()) {
        area = found->second.get();
    }
    for (auto it = areas_.begin(); area == nullptr && it != areas_.end(); ++it) {
        area = it->second.get();
    }
    if (area == nullptr || !area->is_valid()) {
        // Nothing was staged anywhere, so no file moves: only registry values.
        return true;
    }
    // Written as the file system reads them ('/' and "." parts gone), so
    // that the recovery can judge each name of a path on its own.
    const auto normal = [](const std::wstring& path) {
        return path.empty() ? path : std::filesystem::path(path).lexically_normal().make_preferred().native();
    };
    commit_record record;
    record.files = std::move(files);
    for (auto& file : record.files) {
        file.target = normal(file.target);
        file.staged = normal(file.staged);
        file.replaced = normal(file.replaced);
    }
    for (auto it = removed_directories_.rbegin(); it != removed_directories_.rend(); ++it) {
        record.removed_folders.push_back(normal(it->second.native()));
    }
    for (const auto& pending : keys_) {
        commit_record_key key{pending->place.root, pending->place.path, {}};
        for (const auto& value : pending->values) {
            key.values.push_back({value.name, value.type, value.data});
        }
        record.keys.push_back(std::move(key));
    }
    // Without the machine's secret (a process that is not elevated cannot
    // read it) the record still marks the staged files as needed, but no
    // recovery will carry it out.
    const auto secret = commit_secret_store().read_or_make();
    commit_record_ = write_commit_record(area->folder() / commit_record_name, record, secret ? &*secret : nullptr);
    if (!commit_record_) {
        return false;
    }
    pass_commit_point();
    return true;
}

void staged_transaction::end_commit_record() noexcept
{
    if (!commit_record_) {
        return;
    }
    if (!remove_commit_record(commit_record_)) {
        keep_staged_for_recovery_ = true;
    }
    commit_record_.reset();
}

} // namespace quen::um::executables::updater
