/*
 * Runs the transaction's behaviour against both backends, staged and kernel transaction manager,
 * through the shared fixture's make, change_everything, expect_unchanged and folder helpers. It
 * checks that changes stay hidden until the commit and vanish without one, that work inside reads
 * its own writes, that refusals carry the system's error codes, and that relative paths fail with
 * ERROR_BAD_PATHNAME. Unparameterized tests then cover a transaction given a relative staging
 * folder, the default backend's choice under Wine, and the staging area's security descriptor.
 */
#include "transaction/staging_area.hpp"
#include "transaction/transaction.hpp"
#include "transaction/transaction_backend.hpp"
#include "testing/transaction/transaction_test_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quen::um::executables::updater {
namespace {

using namespace test_support;

// change_everything adds, copies, rewrites and deletes files, removes a folder and writes registry
// values. expect_unchanged checks disk and registry before the commit, and each change is checked
// after it.
TEST_P(Transaction, NothingIsVisibleBeforeTheCommitAndEverythingAfterIt)
{
    auto t = make();
    ASSERT_TRUE(t.is_valid());
    change_everything(t);
    expect_unchanged();

    // GetLastError is streamed so that a failed commit reports why.
    ASSERT_TRUE(t.commit()) << GetLastError();
    EXPECT_EQ(file_bytes(folder() / "added.txt"), "added content");
    EXPECT_EQ(file_bytes(folder() / "copy.txt"), "added content");
    EXPECT_EQ(file_bytes(folder() / "kept.txt"), "new content");
    EXPECT_FALSE(fs::exists(folder() / "removed.txt"));
    EXPECT_FALSE(fs::exists(folder() / "empty"));
    EXPECT_EQ(registry_text(registry_test_key, L"Value"), L"written");
    EXPECT_EQ(registry_text(registry_kept_key, L"Value"), L"new");
}

TEST_P(Transaction, ClosingWithoutCommitLeavesNoTrace)
{
    {
        // t leaves scope at the closing brace without a commit, so its destructor must discard
        // every change.
        auto t = make();
        change_everything(t);
    }
    expect_unchanged();
    // Only the staged backend keeps a staging folder whose leftovers can be checked.
    if (chosen_backend() == backend_kind::staged) {
        EXPECT_TRUE(nothing_staged_in(staging_root()));
    }
}

TEST_P(Transaction, WorkInsideSeesItsOwnWrites)
{
    auto t = make();
    auto file = t.create_file_for_writing(folder() / "kept.txt");
    ASSERT_TRUE(write_handle(file, "rewritten"));
    file.reset();
    EXPECT_EQ(read_handle(t.open_file_for_reading(folder() / "kept.txt")), "rewritten");
    // Another spelling of the same file is the same file.
    EXPECT_EQ(read_handle(t.open_file_for_reading(folder() / "full" / ".." / "KEPT.txt")), "rewritten");
    // The copy's source is the rewritten content, not the file on disk, so copying must read
    // through the transaction.
    ASSERT_TRUE(t.copy_file(folder() / "kept.txt", folder() / "copy.txt"));
    EXPECT_EQ(read_handle(t.open_file_for_reading(folder() / "copy.txt")), "rewritten");

    // After a delete inside the transaction, reading, copying from and deleting again all fail as
    // if the file were gone, though it is still on disk.
    ASSERT_TRUE(t.delete_file(folder() / "removed.txt"));
    EXPECT_FALSE(t.open_file_for_reading(folder() / "removed.txt").is_valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(t.copy_file(folder() / "removed.txt", folder() / "other.txt"));
    EXPECT_FALSE(t.delete_file(folder() / "removed.txt"));

    // A folder whose only file was removed inside the transaction is empty.
    EXPECT_FALSE(t.remove_directory(folder() / "full"));
    // full still holds inside.txt at this point, so the system's not-empty code is expected.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    ASSERT_TRUE(t.delete_file(folder() / "full" / "inside.txt"));
    // The folder counts as empty once its only file is deleted inside the transaction, even though
    // the file is still on disk until the commit.
    EXPECT_TRUE(t.remove_directory(folder() / "full")) << GetLastError();

    ASSERT_TRUE(t.commit());
    EXPECT_EQ(file_bytes(folder() / "copy.txt"), "rewritten");
    EXPECT_FALSE(fs::exists(folder() / "full"));
    // other.txt never appears because its copy from a deleted source failed.
    EXPECT_FALSE(fs::exists(folder() / "other.txt"));
}

TEST_P(Transaction, RefusesWhatTheSystemWouldRefuse)
{
    auto t = make();
    // A write into a folder that does not exist fails with the path-not-found code, as the
    // system's own call would.
    EXPECT_FALSE(t.create_file_for_writing(folder() / "missing" / "file.txt").is_valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(t.delete_file(folder() / "never-there.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(t.remove_directory(folder() / "full"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));

    // A file held open without delete sharing cannot be removed.
    const auto held_path = folder() / "full" / "inside.txt";
    // The share mode lacks FILE_SHARE_DELETE, so the transaction's delete meets a sharing
    // violation.
    unique_hfile held(CreateFileW(held_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
    ASSERT_TRUE(held.is_valid());
    EXPECT_FALSE(t.delete_file(held_path));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // The handle is released so that nothing outside the transaction holds the file at the commit.
    held.reset();

    // A read-only file is neither written nor copied over, also where the
    // host grants every write (root under Wine); the transaction goes on.
    const auto read_only = folder() / "read-only.txt";
    // Written directly to disk, outside the transaction, so the file exists with the read-only
    // attribute before any transacted call.
    write_bytes(read_only, "read-only");
    ASSERT_TRUE(SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(t.create_file_for_writing(read_only).is_valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(t.copy_file(folder() / "kept.txt", read_only));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Refused operations leave the transaction usable, and a later write still commits.
    EXPECT_TRUE(t.is_valid());
    ASSERT_TRUE(write_handle(t.create_file_for_writing(folder() / "written.txt"), "written"));

    ASSERT_TRUE(t.commit());
    // Each refused operation leaves its target exactly as it was before the transaction.
    EXPECT_EQ(file_bytes(held_path), "inside");
    EXPECT_EQ(file_bytes(read_only), "read-only");
    EXPECT_EQ(file_bytes(folder() / "written.txt"), "written");
    // Once committed, the transaction takes no further work: deleting the existing kept.txt fails.
    EXPECT_FALSE(t.delete_file(folder() / "kept.txt"));
}

TEST_P(Transaction, AFileStillOpenAtTheCommitIsCommittedWithWhatWasWritten)
{
    auto t = make();
    // The write handle is still open when commit runs and is closed only afterwards.
    auto file = t.create_file_for_writing(folder() / "partial.bin");
    ASSERT_TRUE(write_handle(file, "first part"));
    ASSERT_TRUE(t.commit()) << GetLastError();
    // Closing the handle after the commit must not change the committed bytes.
    file.reset();
    EXPECT_EQ(file_bytes(folder() / "partial.bin"), "first part");
}

TEST_P(Transaction, WriteAndDeleteOfOnePathEndInTheLastOfThem)
{
    // name is the file under folder(), write_first picks the order of write and delete, and
    // existed tells whether the file is on disk before the transaction.
    struct step_case {
        const char* name;
        bool write_first;
        bool existed;
    };
    // kept.txt and new.txt are written and then deleted, so both end absent. removed.txt is
    // deleted and then written, so it ends holding "last".
    for (const step_case c : {step_case{"kept.txt", true, true}, step_case{"new.txt", true, false},
                              step_case{"removed.txt", false, true}}) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder() / c.name;
        // Each case gets a fresh transaction so that the earlier cases' commits cannot affect it.
        auto t = make();
        const auto write = [&] {
            auto file = t.create_file_for_writing(path);
            ASSERT_TRUE(file.is_valid()) << GetLastError();
            ASSERT_TRUE(write_handle(file, "last"));
        };
        if (c.write_first) {
            write();
            ASSERT_TRUE(t.delete_file(path)) << GetLastError();
            // A delete after a write hides the file inside the transaction, even one that did not
            // exist before it.
            EXPECT_FALSE(t.open_file_for_reading(path).is_valid());
        } else {
            ASSERT_TRUE(t.delete_file(path)) << GetLastError();
            write();
            EXPECT_EQ(read_handle(t.open_file_for_reading(path)), "last");
        }
        // Before the commit the disk still shows the file exactly when it existed at the start.
        EXPECT_EQ(fs::exists(path), c.existed);
        ASSERT_TRUE(t.commit()) << GetLastError();
        if (c.write_first) {
            EXPECT_FALSE(fs::exists(path));
        } else {
            EXPECT_EQ(file_bytes(path), "last");
        }
    }
}

// The registry key is created below a parent handle opened outside the transaction. The parent is
// closed before the commit, and the new key appears only at the commit.
TEST_P(Transaction, AKeyCreatedBelowAParentOpenedOutsideAppearsAtTheCommit)
{
    auto t = make();
    transacted_key key;
    {
        unique_hkey parent;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, registry_parent_key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_WRITE, nullptr, parent.put(), nullptr),
                  ERROR_SUCCESS);
        // "Entry" is a name relative to the parent handle, not a full registry path.
        ASSERT_EQ(t.create_registry_key(parent.get(), L"Entry", KEY_SET_VALUE, key), ERROR_SUCCESS);
    } // the parent is closed before the commit, as the caller may
    ASSERT_EQ(set_text(key, L"Value", L"below the parent"), ERROR_SUCCESS);
    const std::wstring entry = std::wstring(registry_parent_key) + L"\\Entry";
    // The key must not exist in the registry until the commit.
    EXPECT_FALSE(registry_key_exists(entry.c_str()));
    ASSERT_TRUE(t.commit()) << GetLastError();
    EXPECT_EQ(registry_text(entry.c_str(), L"Value"), L"below the parent");
}

// Every path argument is checked, including each side of a copy and the drive-relative form
// "C:relative.txt", which names no folder on its drive.
TEST_P(Transaction, RelativePathsAreRefused)
{
    auto t = make();
    const fs::path relative = L"relative.txt";
    const fs::path absolute = folder() / "kept.txt";
    const std::vector<std::function<bool()>> operations = {
        [&] { return t.create_file_for_writing(relative).is_valid(); },
        [&] { return t.open_file_for_reading(relative).is_valid(); },
        [&] { return t.delete_file(relative); },
        [&] { return t.remove_directory(L"relative"); },
        [&] { return t.copy_file(relative, absolute); },
        [&] { return t.copy_file(absolute, relative); },
        [&] { return t.create_file_for_writing(L"C:relative.txt").is_valid(); },
    };
    // The index in each message tells which operation broke the rule.
    for (std::size_t i = 0; i < operations.size(); ++i) {
        EXPECT_FALSE(operations[i]()) << "operation " << i;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME)) << "operation " << i;
    }
}

// Each TEST_P runs once per backend, and case_name turns the backend_case label into the test's
// name.
INSTANTIATE_TEST_SUITE_P(Backends, Transaction,
                         testing::Values(backend_case{"Staged", backend_kind::staged},
                                         backend_case{"KernelTransactionManager", backend_kind::kernel}),
                         test_support::case_name());

// A relative folder would stage wherever the current folder happens to be:
// such a transaction does nothing and says why at every step.
TEST(TransactionInARelativeFolder, FailsEveryOperationWithBadPathname)
{
    temp_folder temp;
    const fs::path absolute = temp.path() / "kept.txt";
    // A transaction given a relative staging folder is invalid from the start.
    transaction t(fs::path(L"relative folder"));
    EXPECT_FALSE(t.is_valid());
    const std::vector<std::function<bool()>> operations = {
        [&] { return t.create_file_for_writing(absolute).is_valid(); },
        [&] { return t.open_file_for_reading(absolute).is_valid(); },
        [&] { return t.delete_file(absolute); },
        [&] { return t.remove_directory(temp.path()); },
        [&] { return t.copy_file(absolute, temp.path() / "copy.txt"); },
        [&] { return t.flush_file(absolute); },
        [&] { return t.commit(); },
    };
    for (std::size_t i = 0; i < operations.size(); ++i) {
        // The last error is cleared first, so ERROR_BAD_PATHNAME must come from the operation
        // itself and not be left over from the one before.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(operations[i]()) << "operation " << i;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME)) << "operation " << i;
    }
    transacted_key key;
    // The registry call returns its error code directly instead of through GetLastError, and
    // leaves the key unopened.
    EXPECT_EQ(t.create_registry_key(HKEY_CURRENT_USER, L"Software\\Tarvendo relative test", KEY_SET_VALUE, key),
              ERROR_BAD_PATHNAME);
    EXPECT_FALSE(key.is_open());
    // Neither the relative folder in the current directory nor anything in the temp folder was
    // created.
    EXPECT_FALSE(fs::exists(L"relative folder"));
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

bool running_under_wine()
{
    // Detection rests on ntdll exporting wine_get_version, which Windows' own ntdll does not.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Wine's CreateTransaction hands out a handle that is none, and its
// transacted calls do nothing: the default backend must not take it.
TEST(TransactionBackend, WineFakeTransactionManagerIsNotTaken)
{
    if (!running_under_wine()) {
        GTEST_SKIP() << "not under Wine";
    }
    // The kernel backend reports itself unavailable under Wine, and its factory gives null.
    EXPECT_FALSE(kernel_transaction_manager_available());
    EXPECT_EQ(make_kernel_transaction_backend(), nullptr);

    temp_folder temp;
    const auto target = temp.path() / "default-backend.txt";
    transaction t;
    ASSERT_TRUE(t.is_valid());
    ASSERT_TRUE(write_handle(t.create_file_for_writing(target), "through the default backend"));
    // The file is absent before the commit, which shows the default backend staged the write
    // instead of writing straight to the target.
    EXPECT_FALSE(fs::exists(target));
    ASSERT_TRUE(t.commit());
    EXPECT_EQ(file_bytes(target), "through the default backend");

    // Given the folder, the staged backend stages inside it, on its volume, and
    // leaves nothing there after the commit.
    transaction in_folder(temp.path());
    ASSERT_TRUE(in_folder.is_valid());
    ASSERT_TRUE(write_handle(in_folder.create_file_for_writing(target), "through the folder's backend"));
    // Exactly one staged file sits inside the given folder, on the same volume as the target.
    EXPECT_EQ(staged_files_in(temp.path()).size(), 1u);
    ASSERT_TRUE(in_folder.commit());
    EXPECT_EQ(file_bytes(target), "through the folder's backend");
    // The staging subfolder is removed along with its contents after the commit.
    EXPECT_FALSE(fs::exists(temp.path() / ".transactions"));
}

// The descriptor's DACL must be protected, so no entries are inherited from above. It must hold
// exactly two allow entries, both inherited by files and folders and both granting full file
// access: Local System first, then Administrators, in that order.
TEST(StagingArea, AnElevatedProcessStagesWhereOnlySystemAndAdministratorsHaveAccess)
{
    const unique_hlocal descriptor = administrators_only_security_descriptor();
    ASSERT_TRUE(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor.get(), &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "a folder above could give others access";
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl != nullptr);
    ASSERT_EQ(dacl->AceCount, 2);
    const WELL_KNOWN_SID_TYPE expected[] = {WinLocalSystemSid, WinBuiltinAdministratorsSid};
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(allowed->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        EXPECT_EQ(allowed->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
        // IsWellKnownSid takes a non-const PSID, hence the const_cast on the ACE's embedded SID.
        EXPECT_TRUE(IsWellKnownSid(const_cast<DWORD*>(&allowed->SidStart), expected[i])) << i;
    }
}

} // namespace
} // namespace quen::um::executables::updater
