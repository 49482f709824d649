/*
 * Tests known-folder lookup, the paths joined onto local application data and the desktop, and the
 * reading of the legacy installation value. The legacy tests write the real value under
 * HKEY_CURRENT_USER and delete it before and after each test, so every one of them starts without
 * it. The join test expects plain concatenation, which is what the non-elevated path returns
 * unchanged.
 */
#include "app/installation_paths.hpp"

#include "app/known_folder_path.hpp"
#include "app/logger.hpp"
#include "platform/known_folder.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <knownfolders.h>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

TEST(KnownFolderPath, GivesTheShellsFoldersAndNoValueForAnUnknownId)
{
    const auto local = get_known_folder_path(FOLDERID_LocalAppData);
    ASSERT_TRUE(local.has_value());
    EXPECT_TRUE(fs::is_directory(*local)) << fs::path(*local).string();
    const auto system = get_known_folder_path(FOLDERID_System);
    ASSERT_TRUE(system.has_value());
    EXPECT_TRUE(fs::exists(fs::path(*system) / L"kernel32.dll"));

    // A made-up GUID that names no known folder.
    const GUID unknown{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // The capture starts only here, so anything the lookups above logged is not counted.
    const test_support::log_capture log(get_logger(updater_logger_name));
    EXPECT_FALSE(get_known_folder_path(unknown).has_value());
    EXPECT_EQ(log.lines(), std::vector<std::string>{}) << "a folder without a path is not logged";
    // The shell's reason, for a caller that names it in its own message.
    const known_folder_answer answer = ask_known_folder_path(unknown);
    EXPECT_TRUE(FAILED(answer.result));
    EXPECT_FALSE(answer.path.has_value());
}

TEST(InstallationPaths, JoinTheirNamesToTheKnownFolders)
{
    const auto local = get_known_folder_path(FOLDERID_LocalAppData);
    const auto desktop = get_known_folder_path(FOLDERID_Desktop);
    ASSERT_TRUE(local && desktop);
    // The expected paths are concatenated with "\\", so the comparison also checks the separator's
    // form.
    EXPECT_EQ(get_target_installation_path(), std::optional(fs::path(*local + L"\\Tarvendo")));
    EXPECT_EQ(get_shortcut_path(), std::optional(fs::path(*desktop + L"\\Tarvendo Anti-Cheat Client.lnk")));
    EXPECT_EQ(get_local_marker_path(), std::optional(fs::path(*local + L"\\Tarvendo\\local")));
}

class LegacyInstallationPath : public testing::Test {
protected:
    void SetUp() override { remove_value(); }
    void TearDown() override { remove_value(); }

    // The result is ignored: in SetUp the value is usually absent, and deleting it is only a
    // precaution.
    static void remove_value() { RegDeleteKeyValueW(HKEY_CURRENT_USER, product_key_path, legacy_installation_value); }

    static void store(const std::wstring& text)
    {
        // The size is in bytes and counts the terminating null: (size + 1) * sizeof(wchar_t).
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, product_key_path, legacy_installation_value, REG_SZ, text.c_str(),
                                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    // A folder whose full path is exactly `length` characters long.
    static fs::path folder_of_length(const fs::path& base, std::size_t length)
    {
        // The count leaves room for the base and one separator: a 40-character base and length 259
        // give 218 'd's, and 40 + 1 + 218 = 259. `length` must exceed the base's size plus one.
        const fs::path folder = base / std::wstring(length - base.native().size() - 1, L'd');
        fs::create_directories(folder);
        return folder;
    }
};

TEST_F(LegacyInstallationPath, ExistingFolderIsReturned)
{
    const test_support::temp_folder temp;
    store(temp.path().native());
    EXPECT_EQ(get_legacy_installation_path(), temp.path().native());
}

TEST_F(LegacyInstallationPath, MissingValueOrFolderGivesEmpty)
{
    // No value was stored yet, since SetUp removed it.
    EXPECT_EQ(get_legacy_installation_path(), L"");
    const test_support::temp_folder temp;
    // A recorded folder that does not exist gives empty, and so does a stored empty string.
    store((temp.path() / L"gone").native());
    EXPECT_EQ(get_legacy_installation_path(), L"");
    store(L"");
    EXPECT_EQ(get_legacy_installation_path(), L"");
}

TEST_F(LegacyInstallationPath, ValueThatIsNoStringGivesEmpty)
{
    const DWORD number = 1;
    // The same value name holding a REG_DWORD instead of a string.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, product_key_path, legacy_installation_value, REG_DWORD, &number,
                              sizeof(number)),
              ERROR_SUCCESS);
    EXPECT_EQ(get_legacy_installation_path(), L"");
}

TEST_F(LegacyInstallationPath, TextOf260CharactersOrMoreGivesEmpty)
{
    const test_support::temp_folder temp;
    // 259 characters is the longest text still returned; 260 gives empty.
    const fs::path fits = folder_of_length(temp.path(), 259);
    ASSERT_EQ(fits.native().size(), 259u);
    store(fits.native());
    EXPECT_EQ(get_legacy_installation_path(), fits.native());

    const fs::path too_long = folder_of_length(temp.path(), 260);
    ASSERT_EQ(too_long.native().size(), 260u);
    // The folder is asserted to exist, so the empty answer below comes from the text's length
    // alone.
    ASSERT_TRUE(fs::is_directory(too_long));
    store(too_long.native());
    EXPECT_EQ(get_legacy_installation_path(), L"");
}

} // namespace
} // namespace quen::um::executables::updater
