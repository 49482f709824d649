/*
 * Checks judge_legacy_folder against real folders of the running user. The cases are a temporary
 * folder with the client file and one with only a similarly named file. A relative path, a drive
 * root and several known folders follow, in raw, parent or ".."-relative form.
 */
#include "install/legacy_folder_check.hpp"

#include "platform/known_folder.hpp"
#include "testing/temp_folder.hpp"

#include <knownfolders.h>

#include <gtest/gtest.h>

#include <fstream>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

// Throws through value() when the known folder cannot be looked up, which ends the test.
fs::path known(const GUID& id)
{
    return fs::path(get_known_folder_path(id).value());
}

TEST(LegacyFolderCheck, OnlyAFolderWithTheLegacyClientOutsideTheSystemsFoldersIsRemoved)
{
    const test_support::temp_folder temp;
    const auto with_client = temp.path() / L"Old Tarvendo";
    fs::create_directories(with_client);
    std::ofstream(with_client / L"tarvendo-client.exe") << "client";
    const auto without_client = temp.path() / L"Other";
    fs::create_directories(without_client);
    std::ofstream(without_client / L"tarvendo-client.dll") << "not it";
    // A user's own program can drop the client file anywhere it can write.
    std::ofstream(known(FOLDERID_Desktop) / L"tarvendo-client.exe") << "planted";

    // The planted client on the Desktop shows that the protected-folder check comes before the
    // client check. The ".." case relies on GetFullPathNameW folding it back to the profile
    // folder.
    const std::pair<fs::path, legacy_folder_verdict> cases[] = {
        {with_client, legacy_folder_verdict::remove},
        {with_client.native() + L"\\", legacy_folder_verdict::remove},
        {without_client, legacy_folder_verdict::no_legacy_client},
        {L"Old Tarvendo", legacy_folder_verdict::not_absolute},
        {L"C:\\", legacy_folder_verdict::drive_root},
        {known(FOLDERID_Windows), legacy_folder_verdict::system_folder},
        {known(FOLDERID_Desktop), legacy_folder_verdict::system_folder},
        {known(FOLDERID_LocalAppData).parent_path(), legacy_folder_verdict::system_folder},
        {known(FOLDERID_Profile) / L"Desktop" / L"..", legacy_folder_verdict::system_folder},
        {fs::temp_directory_path(), legacy_folder_verdict::system_folder},
    };
    for (const auto& [folder, verdict] : cases) {
        EXPECT_EQ(judge_legacy_folder(folder), verdict) << folder.string();
    }
    // Removes the planted file; failures of the EXPECT_EQ checks above do not stop the test before
    // this line.
    fs::remove(known(FOLDERID_Desktop) / L"tarvendo-client.exe");
}

} // namespace
} // namespace quen::um::executables::updater
