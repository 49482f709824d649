#include "transaction/transaction.hpp"

#include "platform/remove_tree.hpp"
#include "transaction/staged_commit_record.hpp"
#include "transaction/staged_transaction_backend.hpp"
#include "testing/transaction/transaction_test_fixture.hpp"

#include "testing/child_argument.hpp"
#include "testing/child_process.hpp"
#include "testing/folder_snapshot.hpp"
#include "testing/host_link.hpp"

#include <gtest/gtest.h>

#include <fmt/xchar.h>

namespace quen::um::executables::updater {
namespace {

using namespace test_support;

// The commit of interrupted_commit_child: four files written (one new, one
// copied, two replaced, one of them in a sub-folder), one removed, one
// folder removed, and three registry keys with a value each (a new key, one
// that has a value already, one below a key that the caller opened).
constexpr unsigned commit_steps = 14;
// The points of a commit that ends well: its record, before each step,
// every step taken, the record removed.
constexpr unsigned commit_points = 1 + commit_steps + 2;
// A commit whose last step (the third value) fails takes back twelve: the
// replaced files' second names and the removed file's move (3), the folder
// (1), the four moves in, the two new keys and the two values set before.
constexpr unsigned taken_back_steps = 12;
// The point before the failing step.
constexpr unsigned failing_point = 1 + commit_steps;

const folder_snapshot old_installation{
    {L"empty", "<folder>"},       {L"full", "<folder>"},         {L"full\\inside.txt", "inside"},
    {L"kept.txt", "old content"}, {L"removed.txt", "to remove"},
};
const folder_snapshot new_installation{
    {L"added.txt", "added content"}, {L"copy.txt", "added content"},         {L"full", "<folder>"},
    {L"full\\inside.txt", "new inside"}, {L"kept.txt", "new content"},
};

void make_old_installation(const fs::path& folder)
{
    fs::create_directories(folder / "empty");
    fs::create_directories(folder / "full");
    write_bytes(folder / "kept.txt", "old content");
    write_bytes(folder / "removed.txt", "to remove");
    write_bytes(folder / "full" / "inside.txt", "inside");
    RegDeleteTreeW(HKEY_CURRENT_USER, registry_test_key);
    RegDeleteTreeW(HKEY_CURRENT_USER, registry_parent_key);
    RegSetKeyValueW(HKEY_CURRENT_USER, registry_kept_key, L"Value", REG_SZ, L"old", 8);
}

bool registry_is_old()
{
    return !registry_key_exists(registry_test_key) && registry_text(registry_kept_key, L"Value") == L"old" &&
        registry_text((std::wstring(registry_parent_key) + L"\\Entry").c_str(), L"Value") == L"<missing>";
}

bool registry_is_new()
{
    return registry_text(registry_test_key, L"Value") == L"written" &&
        registry_text(registry_kept_key, L"Value") == L"new" &&
        registry_text((std::wstring(registry_parent_key) + L"\\Entry").c_str(), L"Value") == L"entry";
}

// Stages the commit above in the folder's own staging root and commits it,
// ending the process at the point given and failing the step given (0:
// none). 0 when it committed, 1 when it failed, 2 when it could not stage.
TARVENDO_TEST_CHILD(interrupted_commit_child)
{
    const auto values = split_child_argument(child_argument);
    const fs::path folder = values.at(0);
    auto backend = std::make_unique<staged_transaction>(folder / staging_folder_name);
    staged_transaction& staged = *backend;
    transaction t(std::move(backend));
    const auto write = [&](const fs::path& path, const std::string& text) {
        return write_handle(t.create_file_for_writing(path), text);
    };
    unique_hkey parent;
    RegCreateKeyExW(HKEY_CURRENT_USER, registry_parent_key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                    parent.put(), nullptr);
    transacted_key created;
    transacted_key kept;
    transacted_key entry;
    const bool staged_all =
        write(folder / "added.txt", "added content") && write(folder / "kept.txt", "new content") &&
        write(folder / "full" / "inside.txt", "new inside") && t.delete_file(folder / "removed.txt") &&
        t.remove_directory(folder / "empty") && t.copy_file(folder / "added.txt", folder / "copy.txt") &&
        t.create_registry_key(HKEY_CURRENT_USER, registry_test_key, KEY_SET_VALUE, created) == ERROR_SUCCESS &&
        set_text(created, L"Value", L"written") == ERROR_SUCCESS &&
        t.create_registry_key(HKEY_CURRENT_USER, registry_kept_key, KEY_SET_VALUE, kept) == ERROR_SUCCESS &&
        set_text(kept, L"Value", L"new") == ERROR_SUCCESS &&
        t.create_registry_key(parent.get(), L"Entry", KEY_SET_VALUE, entry) == ERROR_SUCCESS &&
        set_text(entry, L"Value", L"entry") == ERROR_SUCCESS;
    if (!staged_all) {
        return 2;
    }
    staged.end_process_at_commit_point_for_testing(static_cast<unsigned>(std::stoul(values.at(1))));
    staged.fail_commit_step_for_testing(static_cast<unsigned>(std::stoul(values.at(2))));
    return t.commit() ? 0 : 1;
}

struct interruption {
    unsigned point;
    unsigned failing_step;
};

class interrupted_commit_test : public testing::TestWithParam<interruption> {
protected:
    void SetUp() override { make_old_installation(folder()); }
    void TearDown() override
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, registry_test_key);
        RegDeleteTreeW(HKEY_CURRENT_USER, registry_parent_key);
        RegDeleteTreeW(HKEY_CURRENT_USER, registry_kept_key);
    }

    fs::path folder() const { return temp_.path() / "installation"; }
    fs::path staging() const { return folder() / staging_folder_name; }
    folder_snapshot installation() const { return take_folder_snapshot(folder(), staging_folder_name); }

    DWORD run_child(interruption where) const
    {
        return start_child(L"interrupted_commit_child",
                           fmt::format(L"{}|{}|{}", folder().native(), where.point, where.failing_step))
            .wait();
    }

    // A transaction that starts before the recovery must leave alone what
    // the recovery needs; the recovery, then the next transaction, leave one
    // whole installation and nothing staged.
    void recover_and_clean_up() const
    {
        {
            transaction early(folder());
            ASSERT_TRUE(early.is_valid()) << GetLastError();
        }
        finish_interrupted_commits(folder());
        transaction next(folder());
        ASSERT_TRUE(next.commit()) << GetLastError();
        EXPECT_TRUE(nothing_staged_in(staging()));
    }

private:
    temp_folder temp_;
};

class StagedCommitInterrupted : public interrupted_commit_test {};

// Wherever the run ends once the record is written, the next start finishes
// the commit: the installation and the registry are wholly new.
TEST_P(StagedCommitInterrupted, TheNextStartFinishesItWhole)
{
    ASSERT_EQ(run_child(GetParam()), staged_transaction::commit_point_exit_code);
    recover_and_clean_up();
    EXPECT_EQ(installation(), new_installation);
    EXPECT_TRUE(registry_is_new());
}

std::vector<interruption> every_interruption()
{
    std::vector<interruption> all;
    for (unsigned point = 1; point <= commit_points; ++point) {
        all.push_back({point, 0});
    }
    // A failed commit that ends while it takes its steps back goes forward
    // too: its staged files are whole and flushed, and its record is still there.
    for (unsigned undo = 1; undo <= taken_back_steps; ++undo) {
        all.push_back({failing_point + undo, commit_steps});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(, StagedCommitInterrupted, testing::ValuesIn(every_interruption()), [](const auto& info) {
    return (info.param.failing_step != 0 ? "TakingBackPoint" : "Point") + std::to_string(info.param.point);
});

class StagedCommitPoints : public interrupted_commit_test {};

// One point past each table's end nothing ends the run: the tables above
// cover every point, and a commit that ends well, or fails and is taken back
// whole, leaves nothing for the next start.
TEST_F(StagedCommitPoints, TheTablesCoverEveryPointOfTheCommitAndOfItsTakingBack)
{
    ASSERT_EQ(run_child({failing_point + taken_back_steps + 1, commit_steps}), 1u);
    recover_and_clean_up();
    EXPECT_EQ(installation(), old_installation);
    EXPECT_TRUE(registry_is_old());

    ASSERT_EQ(run_child({commit_points + 1, 0}), 0u);
    recover_and_clean_up();
    EXPECT_EQ(installation(), new_installation);
    EXPECT_TRUE(registry_is_new());
}

// A record that does not read whole is a commit that never began: its staged
// files go with the leftovers and nothing is moved on a guess.
TEST_F(StagedCommitPoints, ARecordCutShortIsACommitThatNeverBegan)
{
    ASSERT_EQ(run_child({1, 0}), staged_transaction::commit_point_exit_code);
    const auto areas = list_folder(staging());
    ASSERT_TRUE(areas && areas->size() == 1u);
    const fs::path record = staging() / areas->front().name / commit_record_name;
    const std::string bytes = file_bytes(record);
    write_bytes(record, bytes.substr(0, bytes.size() - 1));

    recover_and_clean_up();
    EXPECT_EQ(installation(), old_installation);
    EXPECT_TRUE(registry_is_old());
}

// A staged file that is gone when the commit is to be finished: the
// recovery refuses, and the record stays for a later start.
TEST_F(StagedCommitPoints, ACommitThatCannotBeFinishedRaisesAndKeepsItsRecord)
{
    ASSERT_EQ(run_child({1, 0}), staged_transaction::commit_point_exit_code);
    const auto staged = staged_files_in(staging());
    ASSERT_FALSE(staged.empty());
    remove_file_on_host(staged.front());

    EXPECT_THROW(finish_interrupted_commits(folder()), std::exception);
    {
        transaction next(folder());
        ASSERT_TRUE(next.is_valid());
    }
    const auto areas = list_folder(staging());
    ASSERT_TRUE(areas && areas->size() == 1u);
    EXPECT_TRUE(read_commit_record(staging() / areas->front().name / commit_record_name));
    remove_tree(staging());
}

// Keys below a root that the record cannot name are refused when opened.
TEST(StagedCommitRecordKeys, OtherRootsAreRefusedWhenTheKeyIsOpened)
{
    temp_folder temp;
    transaction t(make_staged_transaction_backend(temp.path() / "staging"));
    for (HKEY root : {HKEY_USERS, HKEY_CURRENT_CONFIG, HKEY_PERFORMANCE_DATA}) {
        transacted_key key;
        EXPECT_EQ(t.create_registry_key(root, L"Tarvendo-Transaction-Test", KEY_SET_VALUE, key), ERROR_NOT_SUPPORTED);
    }
    unique_hkey users;
    ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, L".DEFAULT", 0, KEY_READ, users.put()), ERROR_SUCCESS);
    transacted_key below_users;
    EXPECT_EQ(t.create_registry_key(users.get(), L"Tarvendo-Transaction-Test", KEY_SET_VALUE, below_users),
              ERROR_NOT_SUPPORTED);
}

} // namespace
} // namespace quen::um::executables::updater
