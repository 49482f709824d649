#include "transaction/transaction.hpp"
#include "platform/remove_tree.hpp"
#include "transaction/staged_transaction_backend.hpp"
#include "transaction/transaction_backend.hpp"
#include "testing/transaction/transaction_test_fixture.hpp"

#include "testing/child_process.hpp"
#include "testing/folder_snapshot.hpp"
#include "testing/host_link.hpp"
#include "testing/path_forms.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace quen::um::executables::updater {
namespace {

using namespace test_support;
using test_support::start_child;

// The event that a holder of the file sets once it holds it. Object names
// take no backslash.
std::wstring held_event_name(const fs::path& path)
{
    std::wstring name = L"tarvendo-test-held-" + path.native();
    std::replace(name.begin(), name.end(), L'\\', L'/');
    return name;
}

// Holds the file open without any sharing until it is ended, and says so by
// the event of its name, which it keeps as long as it holds the file.
TARVENDO_TEST_CHILD(hold_file_child)
{
    const unique_hfile held(CreateFileW(child_argument.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!held) {
        return 1000 + static_cast<int>(GetLastError());
    }
    const unique_handle event(CreateEventW(nullptr, TRUE, FALSE, held_event_name(child_argument).c_str()));
    if (!event || !SetEvent(event.get())) {
        return 2000 + static_cast<int>(GetLastError());
    }
    Sleep(60000);
    return 0;
}

// One way for a commit to fail, made after the changes are staged: either
// the commit's proof finds it before anything moves, or a later step fails
// and what was moved must go back.
struct failing_commit : test_support::named_case {
    void (*break_it)(transaction& t, const fs::path& folder, const fs::path& staging_root,
                     std::vector<test_support::child_process>& holders);
};

// Waits for the holder's word that it holds the file, or for its end. The
// holder's event outlives its setting for as long as the holder runs, so it
// does not matter which of the two creates it.
void wait_until_held(const fs::path& path, const test_support::child_process& holder)
{
    const unique_handle held(CreateEventW(nullptr, TRUE, FALSE, held_event_name(path).c_str()));
    ASSERT_TRUE(held) << GetLastError();
    const HANDLE either[] = {held.get(), holder.handle()};
    const DWORD waited = WaitForMultipleObjects(2, either, FALSE, 60000);
    if (waited == WAIT_OBJECT_0 + 1) {
        FAIL() << "the holder ended with " << holder.wait();
    }
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the other process never held " << path;
}

const failing_commit failing_commits[] = {
    {"TargetHeldByAnotherProcess",
     [](transaction&, const fs::path& folder, const fs::path&, std::vector<test_support::child_process>& holders) {
         holders.push_back(start_child(L"hold_file_child", (folder / "kept.txt").wstring()));
         wait_until_held(folder / "kept.txt", holders.back());
     }},
    {"RemovedFileHeldByAnotherProcess",
     [](transaction&, const fs::path& folder, const fs::path&, std::vector<test_support::child_process>& holders) {
         holders.push_back(start_child(L"hold_file_child", (folder / "removed.txt").wstring()));
         wait_until_held(folder / "removed.txt", holders.back());
     }},
    {"StagedFileVanished",
     [](transaction&, const fs::path&, const fs::path& staging_root, std::vector<test_support::child_process>&) {
         const auto staged = staged_files_in(staging_root);
         ASSERT_FALSE(staged.empty());
         test_support::remove_file_on_host(staged.back());
     }},
    {"TargetFolderVanished",
     [](transaction& t, const fs::path& folder, const fs::path&, std::vector<test_support::child_process>&) {
         fs::create_directories(folder / "gone");
         ASSERT_TRUE(write_handle(t.create_file_for_writing(folder / "gone" / "file.txt"), "lost"));
         fs::remove(folder / "gone");
     }},
    {"RemovedFolderNoLongerEmpty",
     [](transaction&, const fs::path& folder, const fs::path&, std::vector<test_support::child_process>&) {
         write_bytes(folder / "empty" / "arrived.txt", "arrived");
     }},
    {"RegistryParentDeleted",
     [](transaction& t, const fs::path&, const fs::path&, std::vector<test_support::child_process>&) {
         unique_hkey parent;
         ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, registry_parent_key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_WRITE, nullptr, parent.put(), nullptr),
                   ERROR_SUCCESS);
         transacted_key key;
         ASSERT_EQ(t.create_registry_key(parent.get(), L"Entry", KEY_SET_VALUE, key), ERROR_SUCCESS);
         ASSERT_EQ(set_text(key, L"Value", L"lost"), ERROR_SUCCESS);
         ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, registry_parent_key), ERROR_SUCCESS);
     }},
};

class StagedTransactionFailedCommit : public installation_test<failing_commit> {
protected:
    backend_kind chosen_backend() const override { return backend_kind::staged; }
};

TEST_P(StagedTransactionFailedCommit, LeavesEveryTargetAsItWasAndNothingStaged)
{
    auto t = make();
    change_everything(t);
    std::vector<test_support::child_process> holders;
    GetParam().break_it(t, folder(), staging_root(), holders);
    if (HasFatalFailure()) {
        return;
    }

    EXPECT_FALSE(t.commit());
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    for (const auto& holder : holders) {
        holder.terminate();
        holder.wait();
    }
    expect_unchanged();
    EXPECT_EQ(file_bytes(folder() / "full" / "inside.txt"), "inside");
    EXPECT_TRUE(nothing_staged_in(staging_root()));
    EXPECT_FALSE(t.is_valid());
}

INSTANTIATE_TEST_SUITE_P(Steps, StagedTransactionFailedCommit, testing::ValuesIn(failing_commits),
                         test_support::case_name());

// The commit of change_everything() plus a replacement named in another
// letter case than the installed file: eight changes of files and folders and
// four of the registry, each of which can fail.
constexpr unsigned commit_steps = 12;

class StagedTransactionCommitStep : public installation_test<unsigned> {
protected:
    backend_kind chosen_backend() const override { return backend_kind::staged; }

    // The staged backend itself, so that the test can make one step fail.
    std::unique_ptr<staged_transaction> make_staged() const
    {
        return std::make_unique<staged_transaction>(staging_root());
    }

    void change_all(transaction& t) const
    {
        change_everything(t);
        write_bytes(folder() / "Cased.txt", "cased");
        ASSERT_TRUE(write_handle(t.create_file_for_writing(folder() / "CASED.TXT"), "replaced"));
    }
};

TEST_P(StagedTransactionCommitStep, FailureAtThisStepLeavesTheFolderByteForByte)
{
    auto backend = make_staged();
    staged_transaction& staged = *backend;
    transaction t(std::move(backend));
    write_bytes(folder() / "Cased.txt", "cased");
    const auto before = test_support::take_folder_snapshot(folder());
    change_all(t);
    if (HasFatalFailure()) {
        return;
    }
    staged.fail_commit_step_for_testing(GetParam());

    EXPECT_FALSE(t.commit());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
    EXPECT_EQ(test_support::take_folder_snapshot(folder()), before);
    expect_unchanged();
    EXPECT_TRUE(nothing_staged_in(staging_root()));
}

INSTANTIATE_TEST_SUITE_P(Steps, StagedTransactionCommitStep, testing::Range(1u, commit_steps + 1),
                         [](const auto& info) { return "Step" + std::to_string(info.param); });

// The table above covers every step: one more and nothing fails.
class StagedTransactionCommit : public StagedTransactionCommitStep {};

TEST_F(StagedTransactionCommit, TakesAsManyStepsAsTheFailureTableCovers)
{
    auto backend = make_staged();
    staged_transaction& staged = *backend;
    transaction t(std::move(backend));
    change_all(t);
    staged.fail_commit_step_for_testing(commit_steps + 1);
    ASSERT_TRUE(t.commit()) << GetLastError();
    EXPECT_EQ(file_bytes(folder() / "kept.txt"), "new content");
    EXPECT_FALSE(fs::exists(folder() / "removed.txt"));
    EXPECT_EQ(registry_text(registry_kept_key, L"Value"), L"new");
    // The replacement keeps the installed file's own name, as CREATE_ALWAYS does.
    const auto after = test_support::take_folder_snapshot(folder());
    EXPECT_EQ(after.count(L"CASED.TXT"), 0u);
    ASSERT_EQ(after.count(L"Cased.txt"), 1u);
    EXPECT_EQ(after.at(L"Cased.txt"), "replaced");
}

// Whatever would make the commit's move into a target fail shows when the
// target is opened, so that one file can be skipped and the rest installed.
TEST(StagedTransaction, TargetsThatCouldNotBeMovedIntoAreRefusedWhenOpened)
{
    temp_folder temp;
    const fs::path folder = temp.path() / "installation";
    fs::create_directories(folder / "sub");
    write_bytes(folder / "a.bin", "installed a");
    write_bytes(folder / "kept.bin", "installed kept");
    write_bytes(folder / "sub" / "x.bin", "installed x");
    const auto before = test_support::take_folder_snapshot(folder, staging_folder_name);

    transaction t(folder);
    for (const wchar_t* name : {L"a.bin.", L"kept.bin ", L"NUL", L"nul.txt", L"a*b", L"a?b", L"sub.\\x.bin",
                                L"sub \\x.bin", L".transactions", L".transactions\\x.bin"}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(t.create_file_for_writing(folder / name).is_valid()) << fs::path(name).string();
        EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << fs::path(name).string();
    }
    ASSERT_TRUE(write_handle(t.create_file_for_writing(folder / "new.bin"), "new"));
    ASSERT_TRUE(t.commit()) << GetLastError();

    auto expected = before;
    expected[L"new.bin"] = "new";
    EXPECT_EQ(test_support::take_folder_snapshot(folder, staging_folder_name), expected);
}

// The commit skips the flush of a file flushed before only while the file's
// stamp still equals the one its flush saw; a write after the flush must
// move the stamp, or the commit would take it in unflushed.
TEST(StagedTransaction, AWriteAfterTheFlushIsStillCommitted)
{
    temp_folder temp;
    const fs::path folder = temp.path() / "installation";
    fs::create_directories(folder);
    transaction t(folder);
    EXPECT_FALSE(t.flush_file(folder / "never-written.bin"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    auto file = t.create_file_for_writing(folder / "a.bin");
    ASSERT_TRUE(write_handle(file, "first"));
    const auto before = stamp_of(file.get());
    ASSERT_TRUE(before.has_value());
    ASSERT_TRUE(t.flush_file(folder / "a.bin")) << GetLastError();
    ASSERT_TRUE(write_handle(file, " and more"));
    const auto after = stamp_of(file.get());
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(*after == *before) << "a write that the flush did not see leaves the stamp as it was";
    file.reset();
    EXPECT_TRUE(t.commit()) << GetLastError();
    EXPECT_EQ(file_bytes(folder / "a.bin"), "first and more");
}

// The backend resolves a target's folder once and takes it again only while the
// path still opens that same folder. A folder renamed away between two
// writes refuses the next one as a missing folder would, and one replaced by
// a link resolves anew: written through the link and under the link's target
// by its own name, the file is one change, of which the last write counts.
TEST(StagedTransaction, AFolderChangedBetweenTwoWritesIsResolvedAnew)
{
    temp_folder temp;
    const fs::path folder = temp.path() / "installation";
    fs::create_directories(folder / "sub");
    fs::create_directories(folder / "linked");
    fs::create_directories(folder / "elsewhere");
    {
        transaction t(folder);
        ASSERT_TRUE(write_handle(t.create_file_for_writing(folder / "sub" / "a.bin"), "a"));
        fs::rename(folder / "sub", folder / "sub-old");
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(t.create_file_for_writing(folder / "sub" / "b.bin").is_valid());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    }
    if (!test_support::running_under_wine()) {
        return; // the host's links are Wine's
    }
    transaction t(folder);
    ASSERT_TRUE(write_handle(t.create_file_for_writing(folder / "linked" / "y.bin"), "y"));
    fs::rename(folder / "linked", folder / "linked-old");
    test_support::make_host_symbolic_link(folder / "elsewhere", folder / "linked");
    ASSERT_TRUE(write_handle(t.create_file_for_writing(folder / "linked" / "x.bin"), "through the link"));
    ASSERT_TRUE(write_handle(t.create_file_for_writing(folder / "elsewhere" / "x.bin"), "by its own name"));
    ASSERT_TRUE(t.commit()) << GetLastError();
    EXPECT_EQ(file_bytes(folder / "elsewhere" / "x.bin"), "by its own name");
}

// A link at the staging root itself: the clean-up of leftovers never goes
// through it. Where the platform can remove the link it stages in a folder
// of its own; where it cannot (Wine) the staging is refused.
TEST(StagedTransaction, ALinkAtTheStagingRootIsNeverEntered)
{
    temp_folder temp;
    const fs::path outside = temp.path() / "outside";
    const fs::path folder = temp.path() / "installation";
    fs::create_directories(outside / "inner");
    fs::create_directories(folder);
    write_bytes(outside / "keep.txt", "keep");
    write_bytes(outside / "inner" / "keep-too.txt", "keep");
    write_bytes(folder / "a.bin", "installed");
    test_support::make_host_symbolic_link(outside, folder / staging_folder_name);
    {
        transaction t(folder);
        auto file = t.create_file_for_writing(folder / "a.bin");
        if (t.is_valid()) {
            EXPECT_FALSE(GetFileAttributesW((folder / staging_folder_name).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
            ASSERT_TRUE(write_handle(file, "new"));
            file.reset();
            EXPECT_TRUE(t.commit());
        } else {
            EXPECT_FALSE(file.is_valid());
            EXPECT_FALSE(t.commit());
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(error_reparse_point_encountered));
            EXPECT_EQ(file_bytes(folder / "a.bin"), "installed");
        }
    }
    EXPECT_EQ(file_bytes(outside / "keep.txt"), "keep");
    EXPECT_EQ(file_bytes(outside / "inner" / "keep-too.txt"), "keep");
    EXPECT_EQ(test_support::take_folder_snapshot(outside).size(), 3u) << "nothing staged through the link";
}

// A link planted in the staging area, in a transaction's folder or as a
// leftover beside it, is removed (or refused) without reaching its target.
TEST(StagedTransaction, ALinkInTheStagingAreaLeavesItsTargetsFilesInPlace)
{
    temp_folder temp;
    const fs::path outside = temp.path() / "outside";
    const fs::path staging = temp.path() / "staging";
    fs::create_directories(outside / "inner");
    write_bytes(outside / "keep.txt", "keep");
    write_bytes(outside / "inner" / "keep-too.txt", "keep");
    fs::create_directories(temp.path() / "installation");
    {
        transaction t(make_staged_transaction_backend(staging));
        ASSERT_TRUE(write_handle(t.create_file_for_writing(temp.path() / "installation" / "a.txt"), "a"));
        const auto staged = staged_files_in(staging);
        ASSERT_EQ(staged.size(), 1u);
        test_support::make_host_symbolic_link(outside, staged.front().parent_path() / "planted");
        fs::create_directories(staging / "left-over");
        test_support::make_host_symbolic_link(outside, staging / "left-over" / "planted");
    }
    transaction next(make_staged_transaction_backend(staging));
    ASSERT_TRUE(next.is_valid());
    EXPECT_EQ(file_bytes(outside / "keep.txt"), "keep");
    EXPECT_EQ(file_bytes(outside / "inner" / "keep-too.txt"), "keep");
}

// A process that dies inside a transaction: its staging folder stays behind.
TARVENDO_TEST_CHILD(transaction_crash_child)
{
    const fs::path root(child_argument);
    transaction t(make_staged_transaction_backend(root / "staging"));
    auto file = t.create_file_for_writing(root / "installation" / "crashed.txt");
    DWORD written = 0;
    WriteFile(file.get(), "lost", 4, &written, nullptr);
    TerminateProcess(GetCurrentProcess(), 9);
    return 0;
}

TEST(StagedTransaction, LeftoversOfACrashedRunAreRemovedBeforeTheNextStartsAndNeverInstalled)
{
    temp_folder temp;
    fs::create_directories(temp.path() / "installation");
    EXPECT_EQ(start_child(L"transaction_crash_child", temp.path().wstring()).wait(), 9u);
    const fs::path staging = temp.path() / "staging";
    ASSERT_FALSE(is_empty_folder(staging)) << "the crashed run left nothing to clean up";
    EXPECT_TRUE(fs::is_empty(temp.path() / "installation"));

    // Another live transaction's folder must survive the clean-up.
    transaction live(make_staged_transaction_backend(staging));
    transaction next(make_staged_transaction_backend(staging));
    ASSERT_TRUE(next.is_valid());
    std::size_t folders = 0;
    for (const auto& entry : fs::directory_iterator(staging)) {
        EXPECT_EQ(entry.path().filename().wstring().rfind(std::to_wstring(GetCurrentProcessId()) + L"-", 0), 0u)
            << entry.path();
        ++folders;
    }
    EXPECT_EQ(folders, 2u);
    ASSERT_TRUE(next.commit());
    EXPECT_TRUE(fs::is_empty(temp.path() / "installation"));
}

// A name that reaches an installed file by another spelling is that file:
// written under its own name, and one change with every other spelling of
// it, of which the last write counts. A name that reaches nothing is taken
// as written.
TEST(StagedTransaction, EverySpellingOfAnInstalledFileIsThatFile)
{
    temp_folder temp;
    const fs::path folder = temp.path() / "installation";
    fs::create_directories(folder / "sub-folder");
    write_bytes(folder / "installed-name.bin", "installed");
    write_bytes(folder / "sub-folder" / "inner-name.bin", "installed inner");
    const fs::path file_short = test_support::short_path_of(folder / "installed-name.bin");
    const fs::path inner_short = test_support::short_path_of(folder / "sub-folder" / "inner-name.bin");
    ASSERT_NE(file_short.filename(), L"installed-name.bin");

    transaction t(folder);
    const struct {
        fs::path written;
        fs::path lands_at;
        const char* bytes;
    } writes[] = {
        {folder / file_short.filename(), folder / "installed-name.bin", "by the short name"},
        {folder / "INSTALLED-NAME.BIN", folder / "installed-name.bin", "in other letter case"},
        {folder / "sub-folder" / inner_short.filename(), folder / "sub-folder" / "inner-name.bin", "inner, short"},
        {folder / inner_short.parent_path().filename() / "inner-name.bin", folder / "sub-folder" / "inner-name.bin",
         "inner, by the folder's short name"},
        {folder / "ABSENT~1.BIN", folder / "ABSENT~1.BIN", "reaches nothing"},
    };
    for (const auto& write : writes) {
        fs::path lands_at;
        const unique_hfile file = t.create_file_for_writing(write.written, &lands_at);
        ASSERT_TRUE(write_handle(file, write.bytes)) << write.written << ": " << GetLastError();
        EXPECT_EQ(lands_at, write.lands_at) << write.written;
    }
    ASSERT_TRUE(t.commit()) << GetLastError();
    EXPECT_EQ(test_support::take_folder_snapshot(folder), (test_support::folder_snapshot{
                                                              {L"ABSENT~1.BIN", "reaches nothing"},
                                                              {L"installed-name.bin", "in other letter case"},
                                                              {L"sub-folder", "<folder>"},
                                                              {L"sub-folder\\inner-name.bin",
                                                               "inner, by the folder's short name"},
                                                          }));
}

fs::path only_area_in(const fs::path& root)
{
    std::vector<fs::path> areas;
    for (const auto& entry : fs::directory_iterator(root)) {
        areas.push_back(entry.path());
    }
    EXPECT_EQ(areas.size(), 1u);
    return areas.empty() ? root : areas.front();
}

// The target's own refusals skip that one file and leave the transaction
// whole; a failure of the transaction's own means (here a file where its
// staging area makes its next folder) fails it: no later write, no commit,
// and nothing of it left.
TEST(StagedTransaction, TargetRefusalsSkipOneFileAndTheBackendsOwnFailureEndsTheTransaction)
{
    temp_folder temp;
    const fs::path folder = temp.path() / "installation";
    fs::create_directories(folder);
    write_bytes(folder / "held.bin", "held");
    write_bytes(folder / "kept.bin", "kept");
    const auto before = test_support::take_folder_snapshot(folder);
    auto holder = start_child(L"hold_file_child", (folder / "held.bin").wstring());
    wait_until_held(folder / "held.bin", holder);
    if (HasFatalFailure()) {
        return;
    }
    {
        transaction t(folder);
        for (const auto& [name, error] : std::vector<std::pair<fs::path, DWORD>>{
                 {folder / "missing" / "a.bin", ERROR_PATH_NOT_FOUND},
                 {folder / "held.bin", ERROR_SHARING_VIOLATION},
                 {folder / "a.bin.", ERROR_INVALID_NAME}}) {
            EXPECT_FALSE(t.create_file_for_writing(name).is_valid()) << name;
            EXPECT_EQ(GetLastError(), error) << name;
            EXPECT_TRUE(t.is_valid()) << name;
        }
        ASSERT_TRUE(write_handle(t.create_file_for_writing(folder / "first.bin"), "first"));
        // Files 257 and on go into the area's second folder.
        write_bytes(only_area_in(folder / staging_folder_name) / "1", "in the way");
        for (int i = 0; i < 255; ++i) {
            ASSERT_TRUE(t.create_file_for_writing(folder / fmt::format("f{}.bin", i)).is_valid()) << i;
        }
        EXPECT_FALSE(t.create_file_for_writing(folder / "kept.bin").is_valid());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        EXPECT_FALSE(t.is_valid());
        EXPECT_FALSE(t.create_file_for_writing(folder / "later.bin").is_valid());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        EXPECT_FALSE(t.commit());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    }
    holder.terminate();
    holder.wait();
    EXPECT_EQ(test_support::take_folder_snapshot(folder), before);
}

// A transaction holds its own handle of every file it stages, and the commit
// of every file it moves, while the system has open files to spare; held to
// fewer (as after a shortage), it opens each file again for each step. Either
// way every file is put in place, and a commit that fails at its last step
// puts every one back.
// Each way is a case of its own: both in one took up to 240 s on a loaded
// machine.
struct held_handles_case : test_support::named_case {
    std::size_t limit;
};

class StagedTransactionManyFiles : public testing::TestWithParam<held_handles_case> {};

TEST_P(StagedTransactionManyFiles, CommitOrGoBackWhole)
{
    constexpr int files = 700;
    constexpr int installed = 600;
    const std::size_t limit = GetParam().limit;
    temp_folder temp;
    const fs::path folder = temp.path() / "installation";
    fs::create_directories(folder);
    for (int i = 0; i < installed; ++i) {
        write_bytes(folder / fmt::format("file-{}.bin", i), fmt::format("installed {}", i));
    }
    const auto before = test_support::take_folder_snapshot(folder);
    const auto stage_all = [&](transaction& t, staged_transaction& backend) {
        backend.limit_held_handles_for_testing(limit);
        for (int i = 0; i < files; ++i) {
            const fs::path target = folder / fmt::format("file-{}.bin", i);
            {
                const unique_hfile file = t.create_file_for_writing(target);
                ASSERT_TRUE(write_handle(file, fmt::format("new {}", i))) << i << ": " << GetLastError();
            }
            ASSERT_TRUE(t.flush_file(target)) << i;
            const std::size_t expected = std::min<std::size_t>(limit, static_cast<std::size_t>(i) + 1);
            if (limit == SIZE_MAX) {
                ASSERT_EQ(backend.open_staged_handles_for_testing(), expected) << i;
            } else {
                ASSERT_LE(backend.open_staged_handles_for_testing(), expected) << i;
            }
        }
    };
    {
        auto backend = std::make_unique<staged_transaction>(folder / staging_folder_name);
        staged_transaction& staged = *backend;
        transaction t(std::move(backend));
        stage_all(t, staged);
        // Moving the old files aside, then the new ones in: the last step.
        staged.fail_commit_step_for_testing(installed + files);
        EXPECT_FALSE(t.commit());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
    }
    EXPECT_EQ(test_support::take_folder_snapshot(folder), before);

    auto backend = std::make_unique<staged_transaction>(folder / staging_folder_name);
    staged_transaction& staged = *backend;
    transaction t(std::move(backend));
    stage_all(t, staged);
    ASSERT_TRUE(t.commit()) << GetLastError();
    const auto after = test_support::take_folder_snapshot(folder);
    EXPECT_EQ(after.size(), static_cast<std::size_t>(files));
    for (int i = 0; i < files; ++i) {
        const auto found = after.find(fmt::format(L"file-{}.bin", i));
        ASSERT_NE(found, after.end()) << i;
        EXPECT_EQ(found->second, fmt::format("new {}", i));
    }
}

INSTANTIATE_TEST_SUITE_P(HeldHandles, StagedTransactionManyFiles,
                         testing::Values(held_handles_case{"EveryHandleHeld", SIZE_MAX},
                                         held_handles_case{"OnlyAHundredAndTwentyEightHeld", 128}),
                         test_support::case_name());

// A replaced file keeps its name until the new one takes it, which the
// system refuses while the old file is open anywhere: one that another
// handle holds (sharing deletion) moves aside first instead, as it always did.
TEST(StagedTransaction, AReplacedFileOpenElsewhereIsMovedAsideAndTheOthersReplacedInPlace)
{
    temp_folder temp;
    const fs::path folder = temp.path() / "installation";
    fs::create_directories(folder);
    write_bytes(folder / "open.bin", "old open");
    write_bytes(folder / "other.bin", "old other");
    const unique_hfile holder(CreateFileW((folder / "open.bin").c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.is_valid());
    {
        transaction t(std::make_unique<staged_transaction>(folder / staging_folder_name));
        for (const char* name : {"open.bin", "other.bin", "new.bin"}) {
            ASSERT_TRUE(write_handle(t.create_file_for_writing(folder / name), std::string("new ") + name)) << name;
        }
        ASSERT_TRUE(t.commit()) << GetLastError();
    }
    const auto after = test_support::take_folder_snapshot(folder);
    EXPECT_EQ(after.at(L"open.bin"), "new open.bin");
    EXPECT_EQ(after.at(L"other.bin"), "new other.bin");
    EXPECT_EQ(after.at(L"new.bin"), "new new.bin");
    // The holder still reads the file it opened.
    char buffer[16] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(holder.get(), buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "old open");
}

// Installation folders of 240 and 300 characters: Wine's final-path call
// fails at about 264, and the staging area's files lie deeper still.
class StagedTransactionLongPath : public testing::TestWithParam<std::size_t> {};

TEST_P(StagedTransactionLongPath, CommitsAndLeavesNothingInTheStagingRoot)
{
    temp_folder temp;
    const fs::path folder = test_support::folder_of_length(temp.path(), GetParam());
    const fs::path staging = folder / staging_folder_name;
    write_bytes(folder / "kept.bin", "installed kept");
    write_bytes(folder / "tarvendo-updater.exe", "installed updater");
    const fs::path updater_short = folder / test_support::short_name_of(folder / "tarvendo-updater.exe");
    {
        // Abandoned.
        transaction t(folder);
        ASSERT_TRUE(write_handle(t.create_file_for_writing(folder / "kept.bin"), "abandoned"));
    }
    EXPECT_TRUE(nothing_staged_in(staging));
    {
        // Failed at the commit's last step.
        auto backend = std::make_unique<staged_transaction>(staging);
        staged_transaction& staged = *backend;
        transaction t(std::move(backend));
        ASSERT_TRUE(write_handle(t.create_file_for_writing(folder / "kept.bin"), "failed"));
        staged.fail_commit_step_for_testing(2);
        EXPECT_FALSE(t.commit());
    }
    EXPECT_TRUE(nothing_staged_in(staging));
    EXPECT_EQ(file_bytes(folder / "kept.bin"), "installed kept");

    transaction t(folder);
    ASSERT_TRUE(write_handle(t.create_file_for_writing(folder / "kept.bin"), "new kept"));
    ASSERT_TRUE(write_handle(t.create_file_for_writing(folder / "added.bin"), "added"));
    ASSERT_TRUE(write_handle(t.create_file_for_writing(updater_short), "new updater"));
    ASSERT_TRUE(t.commit()) << GetLastError();
    EXPECT_TRUE(nothing_staged_in(staging));
    EXPECT_EQ(test_support::take_folder_snapshot(folder), (test_support::folder_snapshot{
                                                              {L"added.bin", "added"},
                                                              {L"kept.bin", "new kept"},
                                                              {L"tarvendo-updater.exe", "new updater"},
                                                          }));
}

// What a run that died left at such a depth goes at the next transaction.
TEST_P(StagedTransactionLongPath, LeftoversOfACrashedRunAreRemovedByTheNext)
{
    temp_folder temp;
    const fs::path root = test_support::folder_of_length(temp.path(), GetParam());
    fs::create_directories(root / "installation");
    EXPECT_EQ(start_child(L"transaction_crash_child", root.wstring()).wait(), 9u);
    ASSERT_FALSE(nothing_staged_in(root / "staging"));
    {
        transaction next(make_staged_transaction_backend(root / "staging"));
        ASSERT_TRUE(next.is_valid());
    }
    EXPECT_TRUE(nothing_staged_in(root / "staging"));
    EXPECT_TRUE(is_empty_folder(root / "installation"));
}

INSTANTIATE_TEST_SUITE_P(, StagedTransactionLongPath, testing::Values(240u, 300u),
                         [](const auto& info) { return "Path" + std::to_string(info.param); });

} // namespace
} // namespace quen::um::executables::updater
