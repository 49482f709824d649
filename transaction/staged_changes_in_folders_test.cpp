// The staged backend's changes inside an opened folder: taken through the
// handles held since they were recorded, undone with a failed commit, and
// never sent through a link put in the folder's place meanwhile.
#include "transaction/staged_transaction_backend.hpp"

#include "platform/opened_folder.hpp"
#include "transaction/transaction.hpp"
#include "testing/file_bytes.hpp"
#include "testing/folder_snapshot.hpp"
#include "testing/host_link.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;
using test_support::file_bytes;
using test_support::take_folder_snapshot;
using test_support::write_bytes;

class StagedChangesInFolder : public testing::Test {
protected:
    void SetUp() override
    {
        folder = temp.path() / L"earlier";
        fs::create_directories(folder / L"empty");
        fs::create_directories(folder / L"full");
        write_bytes(folder / L"full" / L"inner.txt", "inner");
        write_bytes(folder / L"notes.txt", "notes");
        write_bytes(folder / L"client.exe", "old client");
        source = temp.path() / L"source.exe";
        write_bytes(source, "new client");
    }
    void TearDown() override
    {
        if ((GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
            GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) {
            test_support::remove_file_on_host(folder);
        }
    }

    // What the migration of an earlier installation records.
    void record_changes(transaction& t, const opened_folder& opened)
    {
        // As the system's calls: a folder is no file, a file no folder, and
        // a folder with something in it stays.
        EXPECT_FALSE(t.delete_file_in(opened, L"empty"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_FALSE(t.remove_directory_in(opened, L"notes.txt"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
        EXPECT_FALSE(t.remove_directory_in(opened, L"full"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
        ASSERT_TRUE(t.delete_file_in(opened, L"notes.txt")) << GetLastError();
        ASSERT_TRUE(t.remove_directory_in(opened, L"empty")) << GetLastError();
        ASSERT_TRUE(t.delete_file_in(opened, L"client.exe")) << GetLastError();
        ASSERT_TRUE(t.copy_file_into(source, opened, L"client.exe")) << GetLastError();
    }

    test_support::temp_folder temp;
    fs::path folder;
    fs::path source;
};

TEST_F(StagedChangesInFolder, TakeEffectAtTheCommitAndLeaveNothingOfTheirOwn)
{
    const auto opened = opened_folder::open(folder);
    ASSERT_TRUE(opened);
    transaction t(make_staged_transaction_backend({}));
    record_changes(t, *opened);
    EXPECT_FALSE(t.delete_file_in(*opened, L"notes.txt")) << "the transaction sees its own removal";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Nothing shows before the commit (the entries are held for deletion,
    // so only their names can be asked for).
    for (const wchar_t* name : {L"notes.txt", L"empty", L"client.exe"}) {
        EXPECT_TRUE(fs::exists(folder / name)) << fs::path(name).string();
    }

    ASSERT_TRUE(t.commit()) << GetLastError();
    const test_support::folder_snapshot after{
        {L"client.exe", "new client"}, {L"full", "<folder>"}, {L"full\\inner.txt", "inner"}};
    EXPECT_EQ(take_folder_snapshot(folder), after);
}

TEST_F(StagedChangesInFolder, AnAbandonedTransactionLeavesTheFolderAsItWas)
{
    const auto before = take_folder_snapshot(folder);
    {
        const auto opened = opened_folder::open(folder);
        ASSERT_TRUE(opened);
        transaction t(make_staged_transaction_backend({}));
        record_changes(t, *opened);
    }
    EXPECT_EQ(take_folder_snapshot(folder), before);
}

// The system's copy replaces no read-only file, and neither does this one,
// also where the host grants every write (root under Wine).
TEST_F(StagedChangesInFolder, ACopyOverAReadOnlyFileIsRefusedAndStagesNothing)
{
    ASSERT_TRUE(SetFileAttributesW((folder / L"client.exe").c_str(), FILE_ATTRIBUTE_READONLY));
    const auto before = take_folder_snapshot(folder);
    const auto opened = opened_folder::open(folder);
    ASSERT_TRUE(opened);
    transaction t(make_staged_transaction_backend({}));
    EXPECT_FALSE(t.copy_file_into(source, *opened, L"client.exe"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(t.copy_file_into(source, *opened, L"other.exe")) << GetLastError();
    ASSERT_TRUE(t.commit()) << GetLastError();
    auto expected = before;
    expected[L"other.exe"] = "new client";
    EXPECT_EQ(take_folder_snapshot(folder), expected);
}

// The removals, then the old client moved aside, then the copy moved in.
TEST_F(StagedChangesInFolder, AFailedStepTakesBackEveryEarlierOne)
{
    const auto before = take_folder_snapshot(folder);
    for (unsigned step = 1; step <= 4; ++step) {
        const auto opened = opened_folder::open(folder);
        ASSERT_TRUE(opened);
        auto backend = std::make_unique<staged_transaction>(fs::path{});
        staged_transaction& staged = *backend;
        transaction t(std::move(backend));
        record_changes(t, *opened);
        staged.fail_commit_step_for_testing(step);
        EXPECT_FALSE(t.commit()) << step;
        EXPECT_EQ(take_folder_snapshot(folder), before) << step;
    }
}

TEST_F(StagedChangesInFolder, AFolderSwappedForALinkBeforeTheCommitReachesNothingThroughIt)
{
    const fs::path victim = temp.path() / L"victim";
    fs::create_directories(victim / L"empty");
    write_bytes(victim / L"notes.txt", "victim's notes");
    write_bytes(victim / L"client.exe", "victim's client");
    const auto victim_before = take_folder_snapshot(victim);
    const auto opened = opened_folder::open(folder);
    ASSERT_TRUE(opened);
    const auto before = take_folder_snapshot(folder);
    transaction t(make_staged_transaction_backend({}));
    record_changes(t, *opened);

    test_support::swap_for_host_link(folder, temp.path() / L"aside", victim);
    EXPECT_FALSE(t.commit());
    EXPECT_EQ(take_folder_snapshot(victim), victim_before);
    auto aside = take_folder_snapshot(temp.path() / L"aside");
    // Wine removes a file by the name it was opened under, and that name
    // now reaches the link: the staged copy may stay where it was made.
    std::erase_if(aside, [](const auto& entry) { return entry.first.ends_with(L".staged"); });
    EXPECT_EQ(aside, before);
}

} // namespace
} // namespace quen::um::executables::updater
