#include "transaction/transaction.hpp"

#include "platform/file_identity.hpp"
#include "platform/remove_tree.hpp"
#include "transaction/commit_record_secret.hpp"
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

// The keys that the commit below writes: the only ones a record may name.
const std::vector<std::wstring> written_keys{registry_test_key, registry_kept_key, registry_parent_key};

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

// Runs the recovery of the folder, ending the process before its step given.
TARVENDO_TEST_CHILD(interrupted_recovery_child)
{
    const auto values = split_child_argument(child_argument);
    end_process_at_recovery_step_for_testing(static_cast<unsigned>(std::stoul(values.at(1))));
    finish_interrupted_commits(values.at(0), written_keys);
    return 0;
}

struct interruption {
    unsigned point;
    unsigned failing_step;
};

class interrupted_commit_test : public testing::Test {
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
    // whole installation and nothing staged. What the recovery reported.
    // Without `transaction_first` the recovery runs first, as an update
    // runs it, and sees the leftovers that a transaction would have removed.
    std::vector<recovery_event> recover_and_clean_up(bool transaction_first = true) const
    {
        std::vector<recovery_event> events;
        if (transaction_first) {
            transaction early(folder());
            EXPECT_TRUE(early.is_valid()) << GetLastError();
        }
        finish_interrupted_commits(folder(), written_keys,
                                   [&events](const recovery_event& event) { events.push_back(event); });
        transaction next(folder());
        EXPECT_TRUE(next.commit()) << GetLastError();
        EXPECT_TRUE(nothing_staged_in(staging()));
        return events;
    }

    // The record of the one staging folder that the child left.
    fs::path record_path() const
    {
        const auto areas = list_folder(staging());
        EXPECT_TRUE(areas && areas->size() == 1u);
        return areas && !areas->empty() ? staging() / areas->front().name / commit_record_name : fs::path();
    }
    static commit_secret machine_secret()
    {
        const auto secret = commit_secret_store().read();
        EXPECT_TRUE(secret);
        return secret.value_or(commit_secret{});
    }
    commit_record read_record() const
    {
        const auto record = read_commit_record(record_path(), machine_secret());
        EXPECT_TRUE(record);
        return record.value_or(commit_record{});
    }
    void write_record(const commit_record& record, const commit_secret* secret) const
    {
        const auto bytes = encode_commit_record(record, secret);
        write_bytes(record_path(), std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    fs::path outside() const { return temp_.path() / "outside"; }

private:
    temp_folder temp_;
};

class StagedCommitInterrupted : public interrupted_commit_test, public testing::WithParamInterface<interruption> {};

// Wherever the run ends once the record is written, the next start finishes
// the commit: the installation and the registry are wholly new.
TEST_P(StagedCommitInterrupted, TheNextStartFinishesItWhole)
{
    ASSERT_EQ(run_child(GetParam()), staged_transaction::commit_point_exit_code);
    const auto events = recover_and_clean_up();
    EXPECT_EQ(installation(), new_installation);
    EXPECT_TRUE(registry_is_new());
    // Five files: three written, one copied, one removed; at the last point
    // the record is gone already and nothing is left to finish.
    const bool record_removed = GetParam().point == commit_points && GetParam().failing_step == 0;
    ASSERT_EQ(events.size(), record_removed ? 0u : 1u);
    if (!events.empty()) {
        EXPECT_EQ(events[0].what, recovery_event::kind::finished);
        EXPECT_EQ(events[0].files, 5u);
    }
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
    EXPECT_TRUE(recover_and_clean_up().empty());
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

    const auto events = recover_and_clean_up(false);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].what, recovery_event::kind::refused);
    EXPECT_EQ(installation(), old_installation);
    EXPECT_TRUE(registry_is_old());
}

// A staged file that is gone when the commit is to be finished, the first
// or the last: the recovery refuses before any step, so that nothing is
// moved aside or removed on the way, and the record stays for a later start.
TEST_F(StagedCommitPoints, ACommitThatCannotBeFinishedRaisesChangesNothingAndKeepsItsRecord)
{
    for (const bool last : {false, true}) {
        SCOPED_TRACE(last ? "the last staged file gone" : "the first staged file gone");
        ASSERT_EQ(run_child({1, 0}), staged_transaction::commit_point_exit_code);
        const auto staged = staged_files_in(staging());
        ASSERT_FALSE(staged.empty());
        remove_file_on_host(last ? staged.back() : staged.front());

        EXPECT_THROW(finish_interrupted_commits(folder(), written_keys), std::exception);
        EXPECT_EQ(installation(), old_installation);
        EXPECT_TRUE(registry_is_old());
        {
            transaction next(folder());
            ASSERT_TRUE(next.is_valid());
        }
        EXPECT_TRUE(read_commit_record(record_path(), machine_secret()));
        remove_tree(staging());
    }
}

// Anyone can compute a digest: a record in the updater's own format that is
// not keyed with this machine's secret, as a program of the user could plant
// one (or as every record was written before the secret), is refused whole
// and goes with its folder.
TEST_F(StagedCommitPoints, ARecordNotKeyedWithTheMachinesSecretIsNeverCarriedOut)
{
    commit_secret other{};
    other[0] = 1;
    const commit_secret* const keys[] = {nullptr, &other};
    for (const commit_secret* key : keys) {
        SCOPED_TRACE(key == nullptr ? "unkeyed" : "another key");
        ASSERT_EQ(run_child({1, 0}), staged_transaction::commit_point_exit_code);
        write_record(read_record(), key);

        const auto events = recover_and_clean_up(false);
        EXPECT_EQ(installation(), old_installation);
        EXPECT_TRUE(registry_is_old());
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].what, recovery_event::kind::refused);
        EXPECT_NE(events[0].reason.find("does not prove"), std::string::npos) << events[0].reason;
    }
}

// A link in place of the lock or of the record: the area is refused, and
// the file that the link points to is neither removed nor read.
TEST_F(StagedCommitPoints, ALinkInPlaceOfTheLockOrTheRecordIsRefusedAndItsTargetKept)
{
    if (!running_under_wine()) {
        GTEST_SKIP() << "host links exist only under Wine";
    }
    for (const wchar_t* name : {L"lock", commit_record_name}) {
        SCOPED_TRACE(testing::Message() << "a link at " << fs::path(name).string());
        ASSERT_EQ(run_child({1, 0}), staged_transaction::commit_point_exit_code);
        write_bytes(outside(), "outside");
        const fs::path in_area = record_path().parent_path() / name;
        ASSERT_FALSE(in_area.empty());
        DeleteFileW(in_area.c_str());
        make_host_symbolic_link(outside(), in_area);

        std::vector<recovery_event> events;
        finish_interrupted_commits(folder(), written_keys,
                                   [&events](const recovery_event& event) { events.push_back(event); });
        EXPECT_EQ(file_bytes(outside()), "outside");
        EXPECT_EQ(installation(), old_installation);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].what, recovery_event::kind::refused);
        EXPECT_NE(events[0].reason.find("link"), std::string::npos) << events[0].reason;
        remove_file_on_host(in_area);
        remove_tree(staging());
    }
}

// A folder that a run left while it staged, without a record, is removed
// and reported.
TEST_F(StagedCommitPoints, AFolderWithoutARecordIsRemovedAsALeftover)
{
    ASSERT_EQ(run_child({1, 0}), staged_transaction::commit_point_exit_code);
    ASSERT_TRUE(DeleteFileW(record_path().c_str())) << GetLastError();
    const auto events = recover_and_clean_up(false);
    EXPECT_EQ(installation(), old_installation);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].what, recovery_event::kind::removed);
}

// Even a record keyed with the secret may name only places inside the
// installation and its own staging folder, by plain names, and values
// below the keys that updates write; one that names anything else is
// refused whole, before any step, and nothing it names is touched.
struct reach_case : named_case {
    void (*change)(commit_record& record, const fs::path& folder, const fs::path& outside, std::uint64_t outside_index);
};

void add_removal(commit_record& record, const std::wstring& path, std::uint64_t index)
{
    record.files.push_back({path, L"", 0, path, index});
}

const reach_case reach_cases[] = {
    {{"RemovalThroughTwoDots"},
     [](commit_record& r, const fs::path& folder, const fs::path&, std::uint64_t index) {
         add_removal(r, folder.native() + L"\\..\\outside", index);
     }},
    {{"RemovalOfAFileElsewhere"},
     [](commit_record& r, const fs::path&, const fs::path& outside, std::uint64_t index) {
         add_removal(r, outside.native(), index);
     }},
    {{"TargetInTheStagingFolder"},
     [](commit_record& r, const fs::path& folder, const fs::path&, std::uint64_t) {
         r.files.front().target = (folder / L".transactions" / L"x").native();
     }},
    {{"StagedFileOutsideItsFolder"},
     [](commit_record& r, const fs::path&, const fs::path& outside, std::uint64_t) {
         r.files.front().staged = outside.native();
     }},
    {{"ReplacedFileOutside"},
     [](commit_record& r, const fs::path&, const fs::path& outside, std::uint64_t index) {
         r.files.back().replaced = outside.native();
         r.files.back().replaced_index = index;
     }},
    {{"FolderRemovedOutside"},
     [](commit_record& r, const fs::path&, const fs::path& outside, std::uint64_t) {
         r.removed_folders.push_back(outside.parent_path().native());
     }},
    {{"NameWithAStream"},
     [](commit_record& r, const fs::path& folder, const fs::path&, std::uint64_t) {
         r.files.front().target = folder.native() + L"\\kept.txt:hidden";
     }},
    {{"DeviceName"},
     [](commit_record& r, const fs::path& folder, const fs::path&, std::uint64_t) {
         r.files.front().target = folder.native() + L"\\NUL.txt";
     }},
    {{"TrailingDot"},
     [](commit_record& r, const fs::path& folder, const fs::path&, std::uint64_t) {
         r.files.front().target = folder.native() + L"\\kept.txt.";
     }},
    {{"EmptyName"},
     [](commit_record& r, const fs::path& folder, const fs::path&, std::uint64_t) {
         r.files.front().target = folder.native() + L"\\\\kept.txt";
     }},
    {{"DotName"},
     [](commit_record& r, const fs::path& folder, const fs::path&, std::uint64_t) {
         r.files.front().target = folder.native() + L"\\.\\kept.txt";
     }},
    {{"KeyOfTheMachine"},
     [](commit_record& r, const fs::path&, const fs::path&, std::uint64_t) {
         r.keys.push_back({commit_record_root::local_machine, registry_test_key, {{L"Value", REG_DWORD, {1, 0, 0, 0}}}});
     }},
    {{"KeyOfTheClassesRoot"},
     [](commit_record& r, const fs::path&, const fs::path&, std::uint64_t) {
         r.keys.push_back({commit_record_root::classes_root, registry_test_key, {}});
     }},
    {{"KeyThatNoUpdateWrites"},
     [](commit_record& r, const fs::path&, const fs::path&, std::uint64_t) {
         r.keys.push_back({commit_record_root::current_user, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                           {{L"Tarvendo-Transaction-Test", REG_SZ, {'x', 0, 0, 0}}}});
     }},
    {{"KeyBesideAWrittenOne"},
     [](commit_record& r, const fs::path&, const fs::path&, std::uint64_t) {
         r.keys.push_back({commit_record_root::current_user, std::wstring(registry_test_key) + L"-Beside", {}});
     }},
    {{"KeyWithAnEmptyName"},
     [](commit_record& r, const fs::path&, const fs::path&, std::uint64_t) {
         r.keys.push_back({commit_record_root::current_user, std::wstring(registry_test_key) + L"\\\\x", {}});
     }},
};

class StagedCommitRecordReach : public interrupted_commit_test,
                                public testing::WithParamInterface<reach_case> {};

TEST_P(StagedCommitRecordReach, APlaceOutsideItsReachRefusesTheRecordWhole)
{
    ASSERT_EQ(run_child({1, 0}), staged_transaction::commit_point_exit_code);
    fs::create_directories(outside());
    write_bytes(outside() / "outside", "outside");
    std::uint64_t outside_index = 0;
    {
        const unique_hfile file(CreateFileW((outside() / "outside").c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
        outside_index = file_index_of(file.get()).value_or(0);
    }
    commit_record record = read_record();
    ASSERT_FALSE(record.files.empty());
    GetParam().change(record, folder(), outside() / "outside", outside_index);
    const commit_secret secret = machine_secret();
    write_record(record, &secret);

    const auto events = recover_and_clean_up(false);
    EXPECT_EQ(installation(), old_installation);
    EXPECT_TRUE(registry_is_old());
    EXPECT_EQ(file_bytes(outside() / "outside"), "outside");
    unique_hkey machine;
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, registry_test_key, 0, KEY_READ, machine.put()), ERROR_SUCCESS);
    EXPECT_EQ(registry_text(L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Tarvendo-Transaction-Test"),
              L"<missing>");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].what, recovery_event::kind::refused);
}

INSTANTIATE_TEST_SUITE_P(Table, StagedCommitRecordReach, testing::ValuesIn(reach_cases), case_name());

// A recovery that itself ends before any of its steps is finished by the
// next: the moves aside never meet the names of an earlier recovery, and
// every step taken is seen as taken.
class StagedRecoveryInterrupted : public interrupted_commit_test,
                                  public testing::WithParamInterface<unsigned> {};

// Of the commit that ends at its record: one file moved aside, one folder
// removed, four files put in place, three values, the record's removal.
constexpr unsigned recovery_steps = 10;

TEST_P(StagedRecoveryInterrupted, TheNextRecoveryFinishesTheCommitWhole)
{
    ASSERT_EQ(run_child({1, 0}), staged_transaction::commit_point_exit_code);
    const DWORD ended = start_child(L"interrupted_recovery_child", fmt::format(L"{}|{}", folder().native(), GetParam()))
                            .wait();
    if (GetParam() <= recovery_steps) {
        ASSERT_EQ(ended, staged_transaction::commit_point_exit_code);
    } else {
        ASSERT_EQ(ended, 0u); // the table holds every step
    }
    const auto events = recover_and_clean_up();
    EXPECT_EQ(installation(), new_installation);
    EXPECT_TRUE(registry_is_new());
    EXPECT_EQ(events.size(), GetParam() <= recovery_steps ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(, StagedRecoveryInterrupted, testing::Range(1u, recovery_steps + 2),
                         [](const auto& info) { return "Step" + std::to_string(info.param); });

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
