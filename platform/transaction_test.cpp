/*
 * Tests that the staged road and the kernel road behave alike on a scratch installation folder and
 * three registry keys under the current user. Nothing may be visible before the commit and
 * everything after it, own writes must be visible inside, system errors must be reproduced and
 * relative paths refused. Further tests cover the staged road alone: failing commits must roll
 * every target back and leave nothing staged, and links planted in the staging area must not lead
 * removal outside it. Leftovers of a crashed child must be cleared while live folders survive, and
 * the kernel road must be refused where its transactions are fake.
 */
#include "platform/transaction.hpp"
#include "platform/staging_area.hpp"
#include "platform/transaction_road.hpp"

#include "testing/child_process.hpp"
#include "testing/host_link.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;
using test_support::start_child;
using test_support::temp_folder;

// Deleted in SetUp and TearDown; expect_unchanged requires it to be absent whenever no commit has
// succeeded.
constexpr const wchar_t* registry_test_key = L"Software\\Tarvendo-Transaction-Test";
// A key that the test opens outside the transaction, as the install hooks
// open the parent of the uninstall entry.
constexpr const wchar_t* registry_parent_key = L"Software\\Tarvendo-Transaction-Test-Parent";
// A key with a value before the transaction, which the transaction overwrites.
constexpr const wchar_t* registry_kept_key = L"Software\\Tarvendo-Transaction-Test-Kept";

// Gives empty text for a file that cannot be opened, because the stream then yields nothing.
std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// True only when the whole string went through in a single write.
bool write_handle(const unique_handle& file, const std::string& content)
{
    DWORD written = 0;
    return WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
        written == content.size();
}

// Reads until the system reports zero bytes or fails; an invalid handle gives empty text, which
// the tests then compare against.
std::string read_handle(const unique_handle& file)
{
    std::string content;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        content.append(buffer, read);
    }
    return content;
}

// Gives <missing> for an absent key or value, or for a text longer than the buffer, so such a
// value compares as a distinct text.
std::wstring registry_text(const wchar_t* key, const wchar_t* name)
{
    wchar_t buffer[260] = {};
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
        return L"<missing>";
    }
    return buffer;
}

bool registry_key_exists(const wchar_t* key)
{
    unique_hkey opened;
    return RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, opened.put()) == ERROR_SUCCESS;
}

// The size in bytes includes the terminating null that REG_SZ data carries; for "new" that is 4
// wide characters, or 8 bytes.
LSTATUS set_text(transacted_key& key, const wchar_t* name, const std::wstring& text)
{
    return key.set_value(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

bool is_empty_folder(const fs::path& path)
{
    return fs::is_directory(path) && fs::is_empty(path);
}

// Nothing staged is left: the staging folder is gone or empty.
bool nothing_staged_in(const fs::path& path)
{
    return !fs::exists(path) || fs::is_empty(path);
}

// Finds staged files by their .staged extension in every subfolder of the root; the iterator
// throws if the root is missing.
std::vector<fs::path> staged_files_in(const fs::path& root)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().extension() == L".staged") {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Selects which road a parameterised test builds; PrintTo gives Google Test a readable name for
// it.
enum class road { staged, kernel };

void PrintTo(road value, std::ostream* out)
{
    *out << (value == road::staged ? "staged" : "kernel");
}

// One installation-like folder with files, a folder and a registry key to
// change; both roads must keep the same promise on it.
template <typename Param>
class installation_test : public testing::TestWithParam<Param> {
protected:
    // Lets one fixture serve both suites: Transaction takes the road from its parameter, and the
    // failed-commit suite always takes the staged one.
    virtual road chosen_road() const = 0;

    void SetUp() override
    {
        // Skipped rather than failed, since a system without working kernel transactions cannot
        // run the kernel case at all.
        if (chosen_road() == road::kernel && !kernel_transaction_manager_available()) {
            GTEST_SKIP() << "the system has no working Kernel Transaction Manager";
        }
        // Keys are removed before setup, so a run that died earlier leaves no key behind that
        // would make expect_unchanged fail.
        RegDeleteTreeW(HKEY_CURRENT_USER, registry_test_key);
        RegDeleteTreeW(HKEY_CURRENT_USER, registry_parent_key);
        // The 8 bytes are "old" plus its terminating null, in wide characters.
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, registry_kept_key, L"Value", REG_SZ, L"old", 8), ERROR_SUCCESS);
        fs::create_directories(folder());
        fs::create_directories(staging_root());
        // Each operation gets a target: kept.txt to overwrite, removed.txt to delete, empty to
        // remove, and full with inside.txt so that its removal is refused.
        write_all(folder() / "kept.txt", "old content");
        write_all(folder() / "removed.txt", "to remove");
        fs::create_directories(folder() / "empty");
        fs::create_directories(folder() / "full");
        write_all(folder() / "full" / "inside.txt", "inside");
    }
    void TearDown() override
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, registry_test_key);
        RegDeleteTreeW(HKEY_CURRENT_USER, registry_parent_key);
        RegDeleteTreeW(HKEY_CURRENT_USER, registry_kept_key);
    }

    // Builds a transaction on the chosen road directly instead of through the default choice, so
    // the staged road stages below the test's own staging root.
    transaction make() const
    {
        return transaction(chosen_road() == road::kernel ? make_kernel_transaction_road()
                                                      : make_staged_transaction_road(staging_root()));
    }
    fs::path folder() const { return temp_.path() / "installation"; }
    fs::path staging_root() const { return temp_.path() / "staging"; }

    // Writes, replaces, removes, copies and sets a registry value.
    void change_everything(transaction& t) const
    {
        // Each handle is reset before the next step so its file is closed; copy.txt then copies
        // added.txt as the transaction sees it, since added.txt does not exist outside yet.
        auto added = t.create_file_for_writing(folder() / "added.txt");
        ASSERT_TRUE(added.is_valid()) << GetLastError();
        ASSERT_TRUE(write_handle(added, "added content"));
        added.reset();
        auto replaced = t.create_file_for_writing(folder() / "kept.txt");
        ASSERT_TRUE(replaced.is_valid()) << GetLastError();
        ASSERT_TRUE(write_handle(replaced, "new content"));
        replaced.reset();
        ASSERT_TRUE(t.delete_file(folder() / "removed.txt")) << GetLastError();
        ASSERT_TRUE(t.remove_directory(folder() / "empty")) << GetLastError();
        ASSERT_TRUE(t.copy_file(folder() / "added.txt", folder() / "copy.txt")) << GetLastError();
        transacted_key key;
        // One key is new and one already holds a value, so both the creation and the overwrite of
        // registry data are either undone or committed.
        ASSERT_EQ(t.create_registry_key(HKEY_CURRENT_USER, registry_test_key, KEY_SET_VALUE, key), ERROR_SUCCESS);
        ASSERT_EQ(set_text(key, L"Value", L"written"), ERROR_SUCCESS);
        transacted_key kept;
        ASSERT_EQ(t.create_registry_key(HKEY_CURRENT_USER, registry_kept_key, KEY_SET_VALUE, kept), ERROR_SUCCESS);
        ASSERT_EQ(set_text(kept, L"Value", L"new"), ERROR_SUCCESS);
    }

    // The state that SetUp leaves, checked before a commit and after any failed or abandoned one.
    void expect_unchanged() const
    {
        EXPECT_FALSE(fs::exists(folder() / "added.txt"));
        EXPECT_FALSE(fs::exists(folder() / "copy.txt"));
        EXPECT_EQ(read_all(folder() / "kept.txt"), "old content");
        EXPECT_EQ(read_all(folder() / "removed.txt"), "to remove");
        EXPECT_TRUE(fs::is_directory(folder() / "empty"));
        EXPECT_FALSE(registry_key_exists(registry_test_key));
        EXPECT_EQ(registry_text(registry_kept_key, L"Value"), L"old");
    }

private:
    temp_folder temp_;
};

class Transaction : public installation_test<road> {
protected:
    road chosen_road() const override { return GetParam(); }
};

TEST_P(Transaction, NothingIsVisibleBeforeTheCommitAndEverythingAfterIt)
{
    auto t = make();
    ASSERT_TRUE(t.is_valid());
    change_everything(t);
    // Checked while the transaction is still open: nothing written through it may show outside
    // before the commit.
    expect_unchanged();

    ASSERT_TRUE(t.commit()) << GetLastError();
    EXPECT_EQ(read_all(folder() / "added.txt"), "added content");
    EXPECT_EQ(read_all(folder() / "copy.txt"), "added content");
    EXPECT_EQ(read_all(folder() / "kept.txt"), "new content");
    EXPECT_FALSE(fs::exists(folder() / "removed.txt"));
    EXPECT_FALSE(fs::exists(folder() / "empty"));
    EXPECT_EQ(registry_text(registry_test_key, L"Value"), L"written");
    EXPECT_EQ(registry_text(registry_kept_key, L"Value"), L"new");
}

TEST_P(Transaction, ClosingWithoutCommitLeavesNoTrace)
{
    {
        // The transaction ends at the closing brace without a commit, and its destructor must undo
        // everything.
        auto t = make();
        change_everything(t);
    }
    expect_unchanged();
    // Only the staged road has a staging folder to inspect.
    if (GetParam() == road::staged) {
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
    ASSERT_TRUE(t.copy_file(folder() / "kept.txt", folder() / "copy.txt"));
    EXPECT_EQ(read_handle(t.open_file_for_reading(folder() / "copy.txt")), "rewritten");

    // After a delete inside the transaction, the file is gone for reads, copies and a second
    // delete, although it still exists outside.
    ASSERT_TRUE(t.delete_file(folder() / "removed.txt"));
    EXPECT_FALSE(t.open_file_for_reading(folder() / "removed.txt").is_valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(t.copy_file(folder() / "removed.txt", folder() / "other.txt"));
    EXPECT_FALSE(t.delete_file(folder() / "removed.txt"));

    // A folder whose only file was removed inside the transaction is empty.
    EXPECT_FALSE(t.remove_directory(folder() / "full"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    ASSERT_TRUE(t.delete_file(folder() / "full" / "inside.txt"));
    EXPECT_TRUE(t.remove_directory(folder() / "full")) << GetLastError();

    // copy.txt holds the rewritten content rather than the old one, because the copy was taken
    // from the transaction's own view.
    ASSERT_TRUE(t.commit());
    EXPECT_EQ(read_all(folder() / "copy.txt"), "rewritten");
    EXPECT_FALSE(fs::exists(folder() / "full"));
    EXPECT_FALSE(fs::exists(folder() / "other.txt"));
}

TEST_P(Transaction, RefusesWhatTheSystemWouldRefuse)
{
    auto t = make();
    // Each failure must leave the same last error that the system would give, since callers branch
    // on it.
    EXPECT_FALSE(t.create_file_for_writing(folder() / "missing" / "file.txt").is_valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(t.delete_file(folder() / "never-there.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(t.remove_directory(folder() / "full"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));

    // A file held open without delete sharing cannot be removed.
    const auto held_path = folder() / "full" / "inside.txt";
    unique_handle held(CreateFileW(held_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
    ASSERT_TRUE(held.is_valid());
    EXPECT_FALSE(t.delete_file(held_path));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    held.reset();

    ASSERT_TRUE(t.commit());
    EXPECT_EQ(read_all(held_path), "inside");
    // Once committed, the transaction accepts no further operations.
    EXPECT_FALSE(t.delete_file(folder() / "kept.txt"));
}

TEST_P(Transaction, AFileStillOpenAtTheCommitIsCommittedWithWhatWasWritten)
{
    auto t = make();
    auto file = t.create_file_for_writing(folder() / "partial.bin");
    ASSERT_TRUE(write_handle(file, "first part"));
    // The commit happens while the handle is still open; the file is read back only after closing
    // it, and it must hold the bytes written before the commit.
    ASSERT_TRUE(t.commit()) << GetLastError();
    file.reset();
    EXPECT_EQ(read_all(folder() / "partial.bin"), "first part");
}

// Each case runs its own transaction: write then delete must end with no file, whether or not it
// existed before, and delete then write must end with the written content.
TEST_P(Transaction, WriteAndDeleteOfOnePathEndInTheLastOfThem)
{
    struct step_case {
        const char* name;
        bool write_first;
        bool existed;
    };
    for (const step_case c : {step_case{"kept.txt", true, true}, step_case{"new.txt", true, false},
                              step_case{"removed.txt", false, true}}) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder() / c.name;
        auto t = make();
        const auto write = [&] {
            auto file = t.create_file_for_writing(path);
            ASSERT_TRUE(file.is_valid()) << GetLastError();
            ASSERT_TRUE(write_handle(file, "last"));
        };
        if (c.write_first) {
            write();
            ASSERT_TRUE(t.delete_file(path)) << GetLastError();
            EXPECT_FALSE(t.open_file_for_reading(path).is_valid());
        } else {
            ASSERT_TRUE(t.delete_file(path)) << GetLastError();
            write();
            EXPECT_EQ(read_handle(t.open_file_for_reading(path)), "last");
        }
        // Nothing reaches the real folder before the commit, so the path exists outside only when
        // it existed before the transaction.
        EXPECT_EQ(fs::exists(path), c.existed);
        ASSERT_TRUE(t.commit()) << GetLastError();
        if (c.write_first) {
            EXPECT_FALSE(fs::exists(path));
        } else {
            EXPECT_EQ(read_all(path), "last");
        }
    }
}

TEST_P(Transaction, AKeyCreatedBelowAParentOpenedOutsideAppearsAtTheCommit)
{
    auto t = make();
    transacted_key key;
    {
        unique_hkey parent;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, registry_parent_key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_WRITE, nullptr, parent.put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(t.create_registry_key(parent.get(), L"Entry", KEY_SET_VALUE, key), ERROR_SUCCESS);
    } // the parent is closed before the commit, as the caller may
    ASSERT_EQ(set_text(key, L"Value", L"below the parent"), ERROR_SUCCESS);
    const std::wstring entry = std::wstring(registry_parent_key) + L"\\Entry";
    // The entry stays invisible until the commit, even though its parent handle was closed before
    // the value was set.
    EXPECT_FALSE(registry_key_exists(entry.c_str()));
    ASSERT_TRUE(t.commit()) << GetLastError();
    EXPECT_EQ(registry_text(entry.c_str(), L"Value"), L"below the parent");
}

// Every operation, the drive-relative C:relative.txt included, must fail with ERROR_BAD_PATHNAME.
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
    // The index in each message names the lambda that failed.
    for (std::size_t i = 0; i < operations.size(); ++i) {
        EXPECT_FALSE(operations[i]()) << "operation " << i;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME)) << "operation " << i;
    }
}

// The name callback gives the instances readable names instead of parameter indices.
INSTANTIATE_TEST_SUITE_P(Roads, Transaction, testing::Values(road::staged, road::kernel),
                         [](const testing::TestParamInfo<road>& info) {
                             return info.param == road::staged ? "Staged" : "KernelTransactionManager";
                         });

// Holds the file open without any sharing until it is ended.
TARVENDO_TEST_CHILD(hold_file_child)
{
    unique_hfile held;
    // The parent's probe may hold the file for a moment.
    for (int i = 0; i < 200 && !held; ++i) {
        held.reset(CreateFileW(child_argument.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!held) {
            Sleep(10);
        }
    }
    // Exits with 1000 plus the open error when it never gets the file, so the parent can tell this
    // apart from a normal end.
    if (!held) {
        return 1000 + static_cast<int>(GetLastError());
    }
    // Sleeps long enough that the parent terminates it after trying the commit, instead of waiting
    // for it to end.
    Sleep(60000);
    return 0;
}

// One way for a commit to fail, made after the changes are staged: either
// the commit's proof finds it before anything moves, or a later step fails
// and what was moved must go back.
struct failing_commit {
    const char* name;
    void (*break_it)(transaction& t, const fs::path& folder, const fs::path& staging_root,
                     std::vector<test_support::child_process>& holders);
};

void PrintTo(const failing_commit& value, std::ostream* out)
{
    *out << value.name;
}

// Polls up to 400 times at 25 ms, about 10 seconds, opening the path for delete with full sharing;
// only a sharing violation proves that the child holds it. A child that has already ended fails
// the test at once, with its exit code.
void wait_until_held(const fs::path& path, const test_support::child_process& holder)
{
    for (int i = 0; i < 400; ++i) {
        if (holder.has_ended()) {
            FAIL() << "the holder ended with " << holder.wait();
        }
        unique_hfile probe(CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
        if (!probe && GetLastError() == ERROR_SHARING_VIOLATION) {
            return;
        }
        Sleep(25);
    }
    FAIL() << "the other process never held " << path;
}

const failing_commit failing_commits[] = {
    {"TargetHeldByAnotherProcess",
     [](transaction&, const fs::path& folder, const fs::path&, std::vector<test_support::child_process>& holders) {
         // The child keeps kept.txt open with no sharing, so the commit cannot replace it.
         holders.push_back(start_child(L"hold_file_child", (folder / "kept.txt").wstring()));
         wait_until_held(folder / "kept.txt", holders.back());
     }},
    {"RemovedFileHeldByAnotherProcess",
     [](transaction&, const fs::path& folder, const fs::path&, std::vector<test_support::child_process>& holders) {
         // This time the held file is one that the transaction deletes, so the commit cannot
         // remove it.
         holders.push_back(start_child(L"hold_file_child", (folder / "removed.txt").wstring()));
         wait_until_held(folder / "removed.txt", holders.back());
     }},
    {"StagedFileVanished",
     [](transaction&, const fs::path&, const fs::path& staging_root, std::vector<test_support::child_process>&) {
         // The last staged file is removed through the host helper, so the commit finds one of its
         // sources missing.
         const auto staged = staged_files_in(staging_root);
         ASSERT_FALSE(staged.empty());
         test_support::remove_file_on_host(staged.back());
     }},
    {"TargetFolderVanished",
     [](transaction& t, const fs::path& folder, const fs::path&, std::vector<test_support::child_process>&) {
         // A file is staged into a folder that is then removed outside the transaction, so the
         // commit has nowhere to put it.
         fs::create_directories(folder / "gone");
         ASSERT_TRUE(write_handle(t.create_file_for_writing(folder / "gone" / "file.txt"), "lost"));
         fs::remove(folder / "gone");
     }},
    {"RemovedFolderNoLongerEmpty",
     [](transaction&, const fs::path& folder, const fs::path&, std::vector<test_support::child_process>&) {
         // A file arrives outside the transaction in the folder that the transaction removes, so
         // that removal must fail at the commit.
         write_all(folder / "empty" / "arrived.txt", "arrived");
     }},
    {"RegistryParentDeleted",
     [](transaction& t, const fs::path&, const fs::path&, std::vector<test_support::child_process>&) {
         // The key is created below a parent that is then deleted outside the transaction, so the
         // commit cannot create it.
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
    road chosen_road() const override { return road::staged; }
};

TEST_P(StagedTransactionFailedCommit, LeavesEveryTargetAsItWasAndNothingStaged)
{
    auto t = make();
    change_everything(t);
    std::vector<test_support::child_process> holders;
    GetParam().break_it(t, folder(), staging_root(), holders);
    // A fatal assertion inside break_it only ends that function, so the test has to stop here
    // itself.
    if (HasFatalFailure()) {
        return;
    }

    EXPECT_FALSE(t.commit());
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // Holders are ended only after the commit has failed, so the files they held can then be
    // checked.
    for (const auto& holder : holders) {
        holder.terminate();
        holder.wait();
    }
    expect_unchanged();
    EXPECT_EQ(read_all(folder() / "full" / "inside.txt"), "inside");
    EXPECT_TRUE(nothing_staged_in(staging_root()));
    // A failed commit leaves the transaction invalid.
    EXPECT_FALSE(t.is_valid());
}

INSTANTIATE_TEST_SUITE_P(Steps, StagedTransactionFailedCommit, testing::ValuesIn(failing_commits),
                         [](const testing::TestParamInfo<failing_commit>& info) { return info.param.name; });

// A link planted in the staging area, in a transaction's folder or as a
// leftover beside it, is removed (or refused) without reaching its target.
TEST(StagedTransaction, ALinkInTheStagingAreaLeavesItsTargetsFilesInPlace)
{
    temp_folder temp;
    const fs::path outside = temp.path() / "outside";
    const fs::path staging = temp.path() / "staging";
    fs::create_directories(outside / "inner");
    write_all(outside / "keep.txt", "keep");
    write_all(outside / "inner" / "keep-too.txt", "keep");
    fs::create_directories(temp.path() / "installation");
    {
        transaction t(make_staged_transaction_road(staging));
        ASSERT_TRUE(write_handle(t.create_file_for_writing(temp.path() / "installation" / "a.txt"), "a"));
        const auto staged = staged_files_in(staging);
        ASSERT_EQ(staged.size(), 1u);
        // One link points outside from inside the live transaction's own folder; a second sits in
        // a folder with no lock file, which the next staged road removes as a leftover.
        test_support::make_host_symbolic_link(outside, staged.front().parent_path() / "planted");
        fs::create_directories(staging / "left-over");
        test_support::make_host_symbolic_link(outside, staging / "left-over" / "planted");
    }
    // Closing t cleans its own folder, and creating next clears the leftover; both removals must
    // stop at the links.
    transaction next(make_staged_transaction_road(staging));
    ASSERT_TRUE(next.is_valid());
    EXPECT_EQ(read_all(outside / "keep.txt"), "keep");
    EXPECT_EQ(read_all(outside / "inner" / "keep-too.txt"), "keep");
}

// A process that dies inside a transaction: its staging folder stays behind.
TARVENDO_TEST_CHILD(transaction_crash_child)
{
    const fs::path root(child_argument);
    transaction t(make_staged_transaction_road(root / "staging"));
    auto file = t.create_file_for_writing(root / "installation" / "crashed.txt");
    DWORD written = 0;
    WriteFile(file.get(), "lost", 4, &written, nullptr);
    // Ending the process skips the transaction's destructor, but closing the lock handle still
    // deletes the lock file, which marks the folder as a leftover; 9 is the exit code the parent
    // expects.
    TerminateProcess(GetCurrentProcess(), 9);
    return 0;
}

TEST(StagedTransaction, LeftoversOfACrashedRunAreRemovedBeforeTheNextStartsAndNeverInstalled)
{
    temp_folder temp;
    fs::create_directories(temp.path() / "installation");
    // Exit code 9 shows that the child reached TerminateProcess and did not end earlier.
    EXPECT_EQ(start_child(L"transaction_crash_child", temp.path().wstring()).wait(), 9u);
    const fs::path staging = temp.path() / "staging";
    ASSERT_FALSE(is_empty_folder(staging)) << "the crashed run left nothing to clean up";
    EXPECT_TRUE(fs::is_empty(temp.path() / "installation"));

    // Another live transaction's folder must survive the clean-up.
    transaction live(make_staged_transaction_road(staging));
    // The live transaction's folder is locked, so only the crashed one is removed; both folders
    // that remain start their names with this process's id.
    transaction next(make_staged_transaction_road(staging));
    ASSERT_TRUE(next.is_valid());
    std::size_t folders = 0;
    for (const auto& entry : fs::directory_iterator(staging)) {
        EXPECT_EQ(entry.path().filename().wstring().rfind(std::to_wstring(GetCurrentProcessId()) + L"-", 0), 0u)
            << entry.path();
        ++folders;
    }
    // Two folders, those of live and next; the crashed child's folder is gone.
    EXPECT_EQ(folders, 2u);
    ASSERT_TRUE(next.commit());
    EXPECT_TRUE(fs::is_empty(temp.path() / "installation"));
}

bool running_under_wine()
{
    // The presence of this ntdll export is what marks the compatibility layer.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Wine's CreateTransaction hands out a handle that is none, and its
// transacted calls do nothing: the default road must not take it.
TEST(TransactionRoad, WineFakeTransactionManagerIsNotTaken)
{
    if (!running_under_wine()) {
        GTEST_SKIP() << "not under Wine";
    }
    EXPECT_FALSE(kernel_transaction_manager_available());
    EXPECT_EQ(make_kernel_transaction_road(), nullptr);

    temp_folder temp;
    const auto target = temp.path() / "default-road.txt";
    // Under this layer the kernel road is refused, so the default road stages and the target stays
    // absent until the commit.
    transaction t;
    ASSERT_TRUE(t.is_valid());
    ASSERT_TRUE(write_handle(t.create_file_for_writing(target), "through the default road"));
    EXPECT_FALSE(fs::exists(target));
    ASSERT_TRUE(t.commit());
    EXPECT_EQ(read_all(target), "through the default road");

    // Given the folder, the staged road stages inside it, on its volume, and
    // leaves nothing there after the commit.
    transaction in_folder(temp.path());
    ASSERT_TRUE(in_folder.is_valid());
    ASSERT_TRUE(write_handle(in_folder.create_file_for_writing(target), "through the folder's road"));
    EXPECT_EQ(staged_files_in(temp.path()).size(), 1u);
    ASSERT_TRUE(in_folder.commit());
    EXPECT_EQ(read_all(target), "through the folder's road");
    EXPECT_FALSE(fs::exists(temp.path() / ".transactions"));
}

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
    // Exactly two entries, in the order of the descriptor string: local system first, then
    // administrators, each allowed full access and inherited by files and folders.
    ASSERT_EQ(dacl->AceCount, 2);
    const WELL_KNOWN_SID_TYPE expected[] = {WinLocalSystemSid, WinBuiltinAdministratorsSid};
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(allowed->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        EXPECT_EQ(allowed->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
        // IsWellKnownSid takes a non-const SID pointer, and SidStart is where the entry's SID
        // begins.
        EXPECT_TRUE(IsWellKnownSid(const_cast<DWORD*>(&allowed->SidStart), expected[i])) << i;
    }
}

} // namespace
} // namespace quen::um::executables::updater
