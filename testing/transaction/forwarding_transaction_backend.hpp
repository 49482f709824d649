/*
 * Forwards each transaction_backend call unchanged to an owned inner backend, returning its result
 * and out-parameters as they come. A test subclasses it, overrides the one call whose failure it
 * wants, and reaches the real behaviour for every other call, or for its own override, through
 * inner().
 */
#pragma once
// A transaction backend that hands every call to another one: a test derives
// from it and changes only the call whose failure it needs.

#include "transaction/transaction_backend.hpp"

#include <memory>
#include <utility>

namespace quen::um::executables::updater::test_support {

class forwarding_transaction_backend : public transaction_backend {
public:
    // Takes ownership of the inner backend; every call dereferences it, so it must not be null.
    explicit forwarding_transaction_backend(std::unique_ptr<transaction_backend> inner) : inner_(std::move(inner)) {}

    bool is_valid() const noexcept override { return inner_->is_valid(); }
    // The out-parameter lands_at is set only by the inner backend.
    unique_hfile create_file_for_writing(const std::filesystem::path& path, std::filesystem::path& lands_at) override
    {
        return inner_->create_file_for_writing(path, lands_at);
    }
    unique_hfile open_file_for_reading(const std::filesystem::path& path) override
    {
        return inner_->open_file_for_reading(path);
    }
    bool delete_file(const std::filesystem::path& path) override { return inner_->delete_file(path); }
    bool remove_directory(const std::filesystem::path& path) override { return inner_->remove_directory(path); }
    bool copy_file(const std::filesystem::path& source, const std::filesystem::path& target) override
    {
        return inner_->copy_file(source, target);
    }
    bool delete_file_in(const opened_folder& folder, std::wstring_view name) override
    {
        return inner_->delete_file_in(folder, name);
    }
    bool remove_directory_in(const opened_folder& folder, std::wstring_view name) override
    {
        return inner_->remove_directory_in(folder, name);
    }
    bool copy_file_into(const std::filesystem::path& source, const opened_folder& folder,
                        std::wstring_view name) override
    {
        return inner_->copy_file_into(source, folder, name);
    }
    bool flush_file(const std::filesystem::path& path) override { return inner_->flush_file(path); }
    // The created key reaches the caller through key, set by the inner backend along with the
    // returned status.
    LSTATUS create_registry_key(HKEY parent, std::wstring_view sub_key, REGSAM access,
                                std::unique_ptr<transacted_key_backend>& key) override
    {
        return inner_->create_registry_key(parent, sub_key, access, key);
    }
    bool commit() override { return inner_->commit(); }

protected:
    // Lets an override fail some calls and pass the others through to the real backend.
    transaction_backend& inner() { return *inner_; }

private:
    std::unique_ptr<transaction_backend> inner_;
};

} // namespace quen::um::executables::updater::test_support
