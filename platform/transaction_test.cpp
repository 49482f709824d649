#include "platform/transaction.hpp"
#include "platform/transaction_road.hpp"

#include "testing/case_name.hpp"
#include "testing/child_process.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;
using test_support::start_child;
using test_support::temp_folder;

constexpr const wchar_t* registry_test_key = L"Software\\Tarvendo-Transaction-Test";

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

bool write_handle(const unique_handle& file, const std::string& content)
{
    DWORD written = 0;
    return WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
        written == content.size();
}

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

LSTATUS set_text(transacted_key& key, const wchar_t* name, const std::wstring& text)
{
    return key.set_value(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

bool is_empty_folder(const fs::path& path)
{
    return fs::is_directory(path) && fs::is_empty(path);
}

enum class road { staged, kernel };

struct road_case : test_support::named_case {
    road value;
};

// One installation-like folder with files, a folder and a registry key to
// change; both roads must keep the same promise on it.
class Transaction : public testing::TestWithParam<road_case> {
protected:
    void SetUp() override
    {
        if (GetParam().value == road::kernel && !kernel_transaction_manager_available()) {
            GTEST_SKIP() << "the system has no working Kernel Transaction Manager";
        }
        RegDeleteTreeW(HKEY_CURRENT_USER, registry_test_key);
        fs::create_directories(folder());
        fs::create_directories(staging_root());
        write_all(folder() / "kept.txt", "old content");
        write_all(folder() / "removed.txt", "to remove");
        fs::create_directories(folder() / "empty");
        fs::create_directories(folder() / "full");
        write_all(folder() / "full" / "inside.txt", "inside");
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, registry_test_key); }

    transaction make() const
    {
        return transaction(GetParam().value == road::kernel ? make_kernel_transaction_road()
                                                      : make_staged_transaction_road(staging_root()));
    }
    fs::path folder() const { return temp_.path() / "installation"; }
    fs::path staging_root() const { return temp_.path() / "staging"; }

    // Writes, replaces, removes, copies and sets a registry value.
    void change_everything(transaction& t) const
    {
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
        ASSERT_EQ(t.create_registry_key(HKEY_CURRENT_USER, registry_test_key, KEY_SET_VALUE, key), ERROR_SUCCESS);
        ASSERT_EQ(set_text(key, L"Value", L"written"), ERROR_SUCCESS);
    }

    void expect_unchanged() const
    {
        EXPECT_FALSE(fs::exists(folder() / "added.txt"));
        EXPECT_FALSE(fs::exists(folder() / "copy.txt"));
        EXPECT_EQ(read_all(folder() / "kept.txt"), "old content");
        EXPECT_EQ(read_all(folder() / "removed.txt"), "to remove");
        EXPECT_TRUE(fs::is_directory(folder() / "empty"));
        EXPECT_FALSE(registry_key_exists(registry_test_key));
    }

private:
    temp_folder temp_;
};

TEST_P(Transaction, NothingIsVisibleBeforeTheCommitAndEverythingAfterIt)
{
    auto t = make();
    ASSERT_TRUE(t.is_valid());
    change_everything(t);
    expect_unchanged();

    ASSERT_TRUE(t.commit()) << GetLastError();
    EXPECT_EQ(read_all(folder() / "added.txt"), "added content");
    EXPECT_EQ(read_all(folder() / "copy.txt"), "added content");
    EXPECT_EQ(read_all(folder() / "kept.txt"), "new content");
    EXPECT_FALSE(fs::exists(folder() / "removed.txt"));
    EXPECT_FALSE(fs::exists(folder() / "empty"));
    EXPECT_EQ(registry_text(registry_test_key, L"Value"), L"written");
}

TEST_P(Transaction, ClosingWithoutCommitLeavesNoTrace)
{
    {
        auto t = make();
        change_everything(t);
    }
    expect_unchanged();
    if (GetParam().value == road::staged) {
        EXPECT_TRUE(is_empty_folder(staging_root()));
    }
}

TEST_P(Transaction, WorkInsideSeesItsOwnWrites)
{
    auto t = make();
    auto file = t.create_file_for_writing(folder() / "kept.txt");
    ASSERT_TRUE(write_handle(file, "rewritten"));
    file.reset();
    EXPECT_EQ(read_handle(t.open_file_for_reading(folder() / "kept.txt")), "rewritten");
    ASSERT_TRUE(t.copy_file(folder() / "kept.txt", folder() / "copy.txt"));
    EXPECT_EQ(read_handle(t.open_file_for_reading(folder() / "copy.txt")), "rewritten");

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

    ASSERT_TRUE(t.commit());
    EXPECT_EQ(read_all(folder() / "copy.txt"), "rewritten");
    EXPECT_FALSE(fs::exists(folder() / "full"));
    EXPECT_FALSE(fs::exists(folder() / "other.txt"));
}

TEST_P(Transaction, RefusesWhatTheSystemWouldRefuse)
{
    auto t = make();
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
    EXPECT_FALSE(t.delete_file(folder() / "kept.txt"));
}

TEST_P(Transaction, AFileStillOpenAtTheCommitIsCommittedWithWhatWasWritten)
{
    auto t = make();
    auto file = t.create_file_for_writing(folder() / "partial.bin");
    ASSERT_TRUE(write_handle(file, "first part"));
    ASSERT_TRUE(t.commit()) << GetLastError();
    file.reset();
    EXPECT_EQ(read_all(folder() / "partial.bin"), "first part");
}

INSTANTIATE_TEST_SUITE_P(Roads, Transaction,
                         testing::Values(road_case{"Staged", road::staged},
                                         road_case{"KernelTransactionManager", road::kernel}),
                         test_support::case_name());

// A process that dies inside a transaction: its staging folder stays behind.
TARVENDO_TEST_CHILD(transaction_crash_child)
{
    const fs::path root(child_argument);
    transaction t(make_staged_transaction_road(root / "staging"));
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
    transaction live(make_staged_transaction_road(staging));
    transaction next(make_staged_transaction_road(staging));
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

bool running_under_wine()
{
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
    transaction t;
    ASSERT_TRUE(t.is_valid());
    ASSERT_TRUE(write_handle(t.create_file_for_writing(target), "through the default road"));
    EXPECT_FALSE(fs::exists(target));
    ASSERT_TRUE(t.commit());
    EXPECT_EQ(read_all(target), "through the default road");
}

} // namespace
} // namespace quen::um::executables::updater
