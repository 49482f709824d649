/*
 * Sets up a temporary installation folder and HKEY_CURRENT_USER keys before each test, runs a
 * fixed set of changes through a transaction built on the chosen backend, and checks afterwards
 * that the originals are untouched. installation_test leaves the backend choice to chosen_backend,
 * which Transaction takes from the test parameter, so one test body runs against both the staged
 * and the kernel backend. The free functions read files, handles and registry values back without
 * going through a transaction.
 */
#pragma once
// What the transaction tests share: an installation-like folder with files,
// a folder and registry keys to change, and the helpers that look at them.

#include "transaction/transaction.hpp"
#include "transaction/transaction_backend.hpp"

#include "platform/folder_listing.hpp"

#include "testing/case_name.hpp"
#include "testing/file_bytes.hpp"
#include "testing/folder_snapshot.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quen::um::executables::updater::test_support {

namespace fs = std::filesystem;
using test_support::temp_folder;

// All three keys live under HKEY_CURRENT_USER and are deleted in SetUp or TearDown, so no run sees
// another run's values.
inline constexpr const wchar_t* registry_test_key = L"Software\\Tarvendo-Transaction-Test";
// A key that the test opens outside the transaction, as the install hooks
// open the parent of the uninstall entry.
inline constexpr const wchar_t* registry_parent_key = L"Software\\Tarvendo-Transaction-Test-Parent";
// A key with a value before the transaction, which the transaction overwrites.
inline constexpr const wchar_t* registry_kept_key = L"Software\\Tarvendo-Transaction-Test-Kept";

using test_support::file_bytes;
using test_support::write_bytes;

// True only when the write succeeds and every byte of content is written.
inline bool write_handle(const unique_hfile& file, const std::string& content)
{
    DWORD written = 0;
    return WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
        written == content.size();
}

inline std::string read_handle(const unique_hfile& file)
{
    std::string content;
    char buffer[4096];
    DWORD read = 0;
    // Reads from the handle's current position until end of file; a failed read ends the loop just
    // as the end does, so errors show up as short content.
    while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        content.append(buffer, read);
    }
    return content;
}

inline std::wstring registry_text(const wchar_t* key, const wchar_t* name)
{
    wchar_t buffer[260] = {};
    // The size is in bytes, so 260 wide characters give 520; a value that is missing, not a plain
    // string or too long gives "<missing>".
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
        return L"<missing>";
    }
    return buffer;
}

inline bool registry_key_exists(const wchar_t* key)
{
    unique_hkey opened;
    return RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, opened.put()) == ERROR_SUCCESS;
}

inline LSTATUS set_text(transacted_key& key, const wchar_t* name, const std::wstring& text)
{
    // The byte count includes the terminating null: "new" is 4 wide characters, 8 bytes.
    return key.set_value(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Listed through a handle, which takes folders deeper than MAX_PATH too.
inline bool is_empty_folder(const fs::path& path)
{
    const auto entries = list_folder(path);
    // A folder that cannot be listed counts as not empty.
    return entries && entries->empty();
}

// Nothing staged is left: the staging folder is gone or empty.
inline bool nothing_staged_in(const fs::path& path)
{
    return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES || is_empty_folder(path);
}

inline std::vector<fs::path> staged_files_in(const fs::path& root)
{
    std::vector<fs::path> found;
    for (const auto& [name, bytes] : test_support::take_folder_snapshot(root)) {
        // Only names with the .staged extension count; each is joined to root.
        if (fs::path(name).extension() == L".staged") {
            found.push_back(root / name);
        }
    }
    return found;
}

enum class backend_kind { staged, kernel };

struct backend_case : test_support::named_case {
    backend_kind value;
};

// One installation-like folder with files, a folder and a registry key to
// change; both backends must keep the same promise on it.
template <typename Param>
class installation_test : public testing::TestWithParam<Param> {
protected:
    virtual backend_kind chosen_backend() const = 0;

    void SetUp() override
    {
        // Skips before any registry key or file is made.
        if (chosen_backend() == backend_kind::kernel && !kernel_transaction_manager_available()) {
            GTEST_SKIP() << "the system has no working Kernel Transaction Manager";
        }
        // Leftovers of an earlier run are removed first, so the absent test key and the "old" kept
        // value that expect_unchanged checks hold at the start.
        RegDeleteTreeW(HKEY_CURRENT_USER, registry_test_key);
        RegDeleteTreeW(HKEY_CURRENT_USER, registry_parent_key);
        // The 8 bytes are L"old" with its null: 4 wide characters of 2 bytes each.
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, registry_kept_key, L"Value", REG_SZ, L"old", 8), ERROR_SUCCESS);
        fs::create_directories(folder());
        fs::create_directories(staging_root());
        write_bytes(folder() / "kept.txt", "old content");
        write_bytes(folder() / "removed.txt", "to remove");
        fs::create_directories(folder() / "empty");
        fs::create_directories(folder() / "full");
        write_bytes(folder() / "full" / "inside.txt", "inside");
    }
    void TearDown() override
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, registry_test_key);
        RegDeleteTreeW(HKEY_CURRENT_USER, registry_parent_key);
        RegDeleteTreeW(HKEY_CURRENT_USER, registry_kept_key);
    }

    // Each call builds a new transaction; the staged backend stages under staging_root.
    transaction make() const
    {
        return transaction(chosen_backend() == backend_kind::kernel ? make_kernel_transaction_backend()
                                                                    : make_staged_transaction_backend(staging_root()));
    }
    fs::path folder() const { return temp_.path() / "installation"; }
    fs::path staging_root() const { return temp_.path() / "staging"; }

    // Writes, replaces, removes, copies and sets a registry value.
    void change_everything(transaction& t) const
    {
        // An ASSERT failure here returns only from this helper; the calling test keeps running
        // unless it checks HasFatalFailure.
        auto added = t.create_file_for_writing(folder() / "added.txt");
        ASSERT_TRUE(added.is_valid()) << GetLastError();
        ASSERT_TRUE(write_handle(added, "added content"));
        // Closes the handle before later steps, so the file is not held open when the copy below
        // reads it.
        added.reset();
        auto replaced = t.create_file_for_writing(folder() / "kept.txt");
        ASSERT_TRUE(replaced.is_valid()) << GetLastError();
        ASSERT_TRUE(write_handle(replaced, "new content"));
        replaced.reset();
        ASSERT_TRUE(t.delete_file(folder() / "removed.txt")) << GetLastError();
        ASSERT_TRUE(t.remove_directory(folder() / "empty")) << GetLastError();
        // Copies a file that was created inside this same transaction.
        ASSERT_TRUE(t.copy_file(folder() / "added.txt", folder() / "copy.txt")) << GetLastError();
        transacted_key key;
        ASSERT_EQ(t.create_registry_key(HKEY_CURRENT_USER, registry_test_key, KEY_SET_VALUE, key), ERROR_SUCCESS);
        ASSERT_EQ(set_text(key, L"Value", L"written"), ERROR_SUCCESS);
        transacted_key kept;
        ASSERT_EQ(t.create_registry_key(HKEY_CURRENT_USER, registry_kept_key, KEY_SET_VALUE, kept), ERROR_SUCCESS);
        ASSERT_EQ(set_text(kept, L"Value", L"new"), ERROR_SUCCESS);
    }

    // Expects exactly the state SetUp made, one check for each change that change_everything
    // makes.
    void expect_unchanged() const
    {
        EXPECT_FALSE(fs::exists(folder() / "added.txt"));
        EXPECT_FALSE(fs::exists(folder() / "copy.txt"));
        EXPECT_EQ(file_bytes(folder() / "kept.txt"), "old content");
        EXPECT_EQ(file_bytes(folder() / "removed.txt"), "to remove");
        EXPECT_TRUE(fs::is_directory(folder() / "empty"));
        EXPECT_FALSE(registry_key_exists(registry_test_key));
        EXPECT_EQ(registry_text(registry_kept_key, L"Value"), L"old");
    }

private:
    temp_folder temp_;
};

class Transaction : public installation_test<backend_case> {
protected:
    // The backend comes from the test parameter's value.
    backend_kind chosen_backend() const override { return GetParam().value; }
};

} // namespace quen::um::executables::updater::test_support
