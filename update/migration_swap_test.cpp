// The launcher hook's migration of an earlier installation folder across a
// real update, with the folder swapped for a link while the reply is still
// coming: the reply pauses right after the launcher's entry, whose hook has
// judged the folder and recorded its removals and the client's copy, and
// goes on only once the test has made the swap. The commit must then reach
// nothing through the link.
#include "update/download_updates.hpp"

#include "app/installation_paths.hpp"
#include "branding/product_names.hpp"
#include "testing/update/installation_test_support.hpp"
#include "testing/update/reply_spec_test_support.hpp"
#include "update/request_identity.hpp"
#include "testing/update/update_test_server.hpp"
#include "testing/file_bytes.hpp"
#include "testing/folder_snapshot.hpp"
#include "testing/host_link.hpp"
#include "testing/product_keys.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <windows.h>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::take_folder_snapshot;
using test_support::write_bytes;

// A ustar header and the launcher's few bytes padded to a block.
constexpr std::uint64_t launcher_entry_bytes = 1024;

class MigrationSwap : public testing::Test {
protected:
    void SetUp() override
    {
        test_support::fresh_installation_folder();
        test_support::remove_product_keys();
        legacy = temp.path() / L"Old Tarvendo";
        fs::create_directories(legacy / L"empty");
        write_bytes(legacy / L"tarvendo-client.exe", "old client");
        write_bytes(legacy / L"notes.txt", "notes");
        // Stands in for the system folder: a link to it would have the commit
        // remove the names recorded and write the client there.
        system_folder = temp.path() / L"System32";
        fs::create_directories(system_folder / L"empty");
        write_bytes(system_folder / L"notes.txt", "the system's notes");
        write_bytes(system_folder / L"kernel32.dll", "the system's library");
        const std::wstring location = legacy.native();
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, uninstall_key_path, L"InstallLocation", REG_SZ, location.c_str(),
                                  static_cast<DWORD>((location.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        const DWORD attributes = GetFileAttributesW(legacy.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            test_support::remove_file_on_host(legacy);
        }
        EXPECT_FALSE(test_support::staged_data_left());
        test_support::remove_product_keys();
        fs::remove(*get_shortcut_path());
    }

    // The update, with `between` run once the launcher's entry is in and
    // before the reply goes on.
    bool update(const std::function<void()>& between)
    {
        const std::string scenario = "migration-swap";
        server.set_scenario(
            scenario, {{"pause_after", launcher_entry_bytes},
                       {"body", json::array({test_support::archive_part(
                                    {json{{"name", "tarvendo-launcher.exe"}, {"text", "new launcher"}},
                                     test_support::archive_entry("after.bin", 4000, 3)},
                                    "tarfile", "ustar")})}});
        bool resumed = false;
        const bool updated = download_updates(
            server_settings{server.base_url(scenario), {}, false}, make_session_id(), 0,
            [&](std::int32_t, std::uint64_t received, std::uint64_t) {
                if (!resumed && received >= launcher_entry_bytes) {
                    resumed = true;
                    between();
                    server.resume(scenario);
                }
            });
        EXPECT_TRUE(resumed);
        return updated;
    }

    test_support::update_test_server server;
    test_support::temp_folder temp;
    fs::path legacy;
    fs::path system_folder;
};

TEST_F(MigrationSwap, WithoutASwapTheFolderIsMigrated)
{
    EXPECT_TRUE(update([] {}));
    const test_support::folder_snapshot migrated{{L"tarvendo-client.exe", "new launcher"}};
    EXPECT_EQ(take_folder_snapshot(legacy), migrated);
}

TEST_F(MigrationSwap, AFolderSwappedForALinkAfterTheJudgementReachesNothingThroughIt)
{
    const auto system_before = take_folder_snapshot(system_folder);
    const auto legacy_before = take_folder_snapshot(legacy);
    const fs::path aside = temp.path() / L"Old Tarvendo moved";
    const bool updated = update([&] { test_support::swap_for_host_link(legacy, aside, system_folder); });

    // Nothing removed, moved or written in the folder behind the link.
    EXPECT_EQ(take_folder_snapshot(system_folder), system_before);
    if (updated) {
        // Windows takes the steps through the handles, in the folder that
        // was judged, wherever it is now.
        const test_support::folder_snapshot migrated{{L"tarvendo-client.exe", "new launcher"}};
        EXPECT_EQ(take_folder_snapshot(aside), migrated);
    } else {
        // Wine renames by name, so the commit refuses once the folder's name
        // leads elsewhere; the folder that was judged keeps its files (and
        // perhaps the staged copy, which Wine's deletion by name cannot reach).
        EXPECT_TRUE(test_support::running_under_wine());
        auto after = take_folder_snapshot(aside);
        std::erase_if(after, [](const auto& entry) { return entry.first.ends_with(L".staged"); });
        EXPECT_EQ(after, legacy_before);
    }
}

} // namespace
} // namespace quen::um::executables::updater
