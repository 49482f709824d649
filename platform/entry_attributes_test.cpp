/*
 * Checks attributes_following_links on files and folders at a short and a long path, on links to a
 * file, to a folder and to a deleted target, and on missing entries. It also checks when
 * attributes_of_listed_entry gives no value and when it raises. Write times are planted with
 * set_last_write, so the returned time can be compared exactly.
 */
#include "platform/entry_attributes.hpp"

#include "platform/unique_resource.hpp"
#include "testing/file_bytes.hpp"
#include "testing/host_link.hpp"
#include "testing/path_forms.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

// 2020-01-01, in 100 ns since 1601: no file made by the test has it by chance.
constexpr std::uint64_t planted_time = 132'223'104'000'000'000;

void set_last_write(const fs::path& path, std::uint64_t time)
{
    // FILE_FLAG_BACKUP_SEMANTICS lets the same helper open a folder, and only write-attribute
    // access is asked for.
    const unique_hfile file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(file.is_valid()) << GetLastError();
    // FILETIME takes the low half first, so the count is split into its lower and then its upper
    // 32 bits.
    const FILETIME written{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &written)) << GetLastError();
}

TEST(EntryAttributes, AFileAndAFolderAtAnyDepth)
{
    const test_support::temp_folder temp;
    // The body runs twice, once under a short folder and once under the one from
    // folder_of_length(…, 300); SCOPED_TRACE puts the path length into any failure.
    for (const fs::path& folder : {temp.path() / L"short", test_support::folder_of_length(temp.path(), 300)}) {
        SCOPED_TRACE(folder.native().size());
        const fs::path file = test_support::write_bytes(folder / L"a.exe", "a");
        set_last_write(file, planted_time);

        const auto of_file = attributes_following_links(file);
        ASSERT_TRUE(of_file.has_value()) << GetLastError();
        EXPECT_FALSE(of_file->is_folder());
        EXPECT_EQ(of_file->last_write, planted_time);
        const auto of_folder = attributes_following_links(folder);
        ASSERT_TRUE(of_folder.has_value()) << GetLastError();
        EXPECT_TRUE(of_folder->is_folder());
    }
}

// What a link leads to counts, its time included; a link that leads nowhere
// counts as nothing there.
TEST(EntryAttributes, ALinkIsFollowedToItsTarget)
{
    const test_support::temp_folder temp;
    const fs::path target_file = test_support::write_bytes(temp.path() / L"target.exe", "t");
    set_last_write(target_file, planted_time);
    fs::create_directories(temp.path() / L"target-folder");
    test_support::make_host_symbolic_link(target_file, temp.path() / L"file-link.exe");
    test_support::make_host_symbolic_link(temp.path() / L"target-folder", temp.path() / L"folder-link");
    test_support::make_host_symbolic_link(test_support::write_bytes(temp.path() / L"gone.exe", "g"),
                                          temp.path() / L"dangling.exe");
    // Deleting the target after the link is made leaves dangling.exe leading nowhere.
    ASSERT_TRUE(DeleteFileW((temp.path() / L"gone.exe").c_str())) << GetLastError();

    const auto of_file_link = attributes_following_links(temp.path() / L"file-link.exe");
    ASSERT_TRUE(of_file_link.has_value()) << GetLastError();
    EXPECT_FALSE(of_file_link->is_folder());
    EXPECT_EQ(of_file_link->last_write, planted_time);
    const auto of_folder_link = attributes_following_links(temp.path() / L"folder-link");
    ASSERT_TRUE(of_folder_link.has_value()) << GetLastError();
    EXPECT_TRUE(of_folder_link->is_folder());
    // The link's own reparse bit does not show, because the attributes are those of the folder it
    // leads to.
    EXPECT_EQ(of_folder_link->attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);

    EXPECT_FALSE(attributes_following_links(temp.path() / L"dangling.exe").has_value());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The listed-entry form turns the dangling link into no value rather than raising.
    EXPECT_FALSE(attributes_of_listed_entry(temp.path() / L"dangling.exe").has_value());
}

TEST(EntryAttributes, NothingThereIsNoValueAndAnyOtherFailureRaisesForAListedEntry)
{
    const test_support::temp_folder temp;
    EXPECT_FALSE(attributes_following_links(temp.path() / L"missing").has_value());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(attributes_following_links(temp.path() / L"missing" / L"below").has_value());
    // A missing parent gives ERROR_PATH_NOT_FOUND, the second code that the listed-entry form
    // treats as gone.
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(attributes_of_listed_entry(temp.path() / L"missing" / L"below").has_value());

    // '<' is not allowed in a Windows name, so the system answers ERROR_INVALID_NAME; that is
    // neither not-found code, so the call must raise.
    const fs::path invalid = temp.path() / L"a<b";
    try {
        attributes_of_listed_entry(invalid);
        ADD_FAILURE() << "no exception";
    } catch (const fs::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("directory_entry::status"), std::string::npos) << e.what();
        EXPECT_EQ(e.path1(), invalid);
        EXPECT_EQ(e.code(), std::error_code(ERROR_INVALID_NAME, std::system_category()));
    }
}

} // namespace
} // namespace quen::um::executables::updater
