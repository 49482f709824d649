/*
 * Exercises uninstall against a full installation that the Uninstall fixture builds before each
 * test: files in a temporary installation and legacy folder, the uninstall and product keys, the
 * crash-dump setting in both hives, the scheduled task, three driver services with their binaries,
 * the desktop shortcut, this user's secured-folder mark and a machine secret. Each test captures
 * the purge logger and checks which parts are gone, which stay, and the exact warning or error
 * lines. clean() clears the same parts before and after each test and ignores whatever is already
 * gone.
 */
#include "install/uninstall.hpp"

#include "app/installation_paths.hpp"
#include "app/logger.hpp"
#include "install/scheduled_task.hpp"
#include "install/secured_folder_record.hpp"
#include "testing/install/machine_key_test_support.hpp"
#include "testing/install/service_test_support.hpp"
#include "platform/com_owners.hpp"
#include "platform/result_exception.hpp"
#include "platform/text_encoding.hpp"
#include "platform/unique_resource.hpp"
#include "testing/child_process.hpp"
#include "testing/file_bytes.hpp"
#include "testing/host_link.hpp"
#include "testing/log_capture.hpp"
#include "testing/product_keys.hpp"
#include "testing/temp_folder.hpp"
#include "testing/user_shell_folder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

// SetUp writes 2 here and 7 into the product key, so reading 7 back after an uninstall shows the
// product's saved setting was restored.
constexpr const wchar_t* crash_control = L"System\\CurrentControlSet\\Control\\CrashControl";

using test_support::write_bytes;

bool key_exists(const wchar_t* path)
{
    unique_hkey key;
    return RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

void set_string(const wchar_t* key, const wchar_t* name, const std::wstring& value)
{
    // The byte count includes the terminating null: a one-character value such as "1" takes (1 +
    // 1) * 2 = 4 bytes.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

void set_dword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD value)
{
    unique_hkey created;
    // Creating rather than opening lets the value land even when the key does not exist yet.
    ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, created.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(created.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
              ERROR_SUCCESS);
}

std::optional<DWORD> system_crash_dump_setting()
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    // RRF_RT_DWORD makes a value of another type fail, so a missing or mistyped setting both give
    // nullopt.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, crash_control, L"CrashDumpEnabled", RRF_RT_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

bool task_exists()
{
    // Probes by deleting: a successful delete proves the task was there, and the task is then
    // registered again, pointing at a fixed folder, so the probe leaves one in place.
    try {
        delete_updater_task();
        register_updater_task(L"C:\\Tarvendo");
        return true;
    } catch (const ResultException&) {
        return false;
    }
}

// A prefix with an installation in it: folders, keys, the task, the drivers,
// the shortcut and a running core stand-in.
class Uninstall : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(apartment.result(), S_OK);
        // Clearing first keeps leftovers from an interrupted earlier run from deciding this one.
        clean();
        write_bytes(installation / L"tarvendo-updater.exe", "content");
        write_bytes(installation / L"runtime" / L"tarvendo-anti-cheat.exe", "content");
        write_bytes(legacy / L"tarvendo-client.exe", "content");
        write_bytes(legacy / L"old.dll", "content");
        set_string(uninstall_key_path, L"InstallLocation", installation.native());
        set_string(product_key_path, L"eula_consent", L"1");
        set_string(product_key_path, L"LegacyInstallationPath", legacy.native());
        // The product key's 7 differs from the system's 2, so the restore step's effect can be
        // seen.
        set_dword(HKEY_CURRENT_USER, product_key_path, L"CrashDumpEnabled", 7);
        set_dword(HKEY_LOCAL_MACHINE, crash_control, L"CrashDumpEnabled", 2);
        register_updater_task(installation.native());
        // legacy_driver_file is where remove_legacy_driver deletes the binary when the system
        // folder is C:\windows\system32.
        write_bytes(legacy_driver_file, "content");
        test_support::create_driver_service(L"TarvDriver", legacy_driver_file.native());
        write_bytes(platform_files.path() / L"bt.sys", "content");
        write_bytes(platform_files.path() / L"rt.sys", "content");
        test_support::create_driver_service(L"tarvendo-bt-1", (platform_files.path() / L"bt.sys").native());
        test_support::create_driver_service(L"tarvendo-rt-x", (platform_files.path() / L"rt.sys").native());
        // Dereferencing requires the real desktop to have a path; a plain file under the
        // shortcut's name is enough to check its removal.
        write_bytes(*get_shortcut_path(), "content");
        // Together with the secret below, these are the machine keys that uninstall removes once
        // no other user's mark is left.
        secured_folder_record().write(secured_folder_mark{1, 2, false});
        test_support::write_machine_value(commit_secret_key_path, commit_secret_value_name);
    }
    void TearDown() override
    {
        // A test that stops before uninstall ends the idle process would otherwise leave it
        // running.
        if (core) {
            core->terminate();
        }
        clean();
    }

    static void clean()
    {
        test_support::remove_product_keys();
        // Any part may already be gone, so each removal here ignores its own failure.
        try {
            delete_updater_task();
        } catch (const ResultException&) {
        }
        for (const auto* name : {L"TarvDriver", L"tarvendo-bt-1", L"tarvendo-rt-x"}) {
            test_support::delete_service_if_present(name);
        }
        std::error_code ignored;
        fs::remove(legacy_driver_file, ignored);
        fs::remove(*get_shortcut_path(), ignored);
        // Removing the machine key drops any mark left over, so the next test starts with no other
        // user's mark.
        test_support::remove_machine_key(machine_product_key_path);
    }

    void start_core()
    {
        const fs::path image = core_folder.path() / L"tarvendo-anti-cheat.exe";
        // The idle helper beside the test executable is copied under the core's image name, and
        // that copy is the process uninstall is expected to end.
        fs::copy_file(fs::path(test_support::this_executable_path()).parent_path() / L"tarvendo_idle_process.exe",
                      image);
        core = test_support::start_process(image.native(), L"\"" + image.native() + L"\"");
    }

    void expect_nothing_removed_after_the_folder()
    {
        EXPECT_TRUE(key_exists(uninstall_key_path));
        EXPECT_TRUE(key_exists(product_key_path));
        EXPECT_TRUE(task_exists());
        EXPECT_TRUE(test_support::service_exists(L"TarvDriver"));
        EXPECT_TRUE(test_support::service_exists(L"tarvendo-bt-1"));
        EXPECT_TRUE(fs::exists(*get_shortcut_path()));
    }

    inline static const fs::path legacy_driver_file = L"C:\\windows\\system32\\drivers\\TarvDriver.sys";
    const com_apartment apartment{COINIT_MULTITHREADED};
    const test_support::temp_folder temp;
    const test_support::temp_folder platform_files;
    const test_support::temp_folder core_folder;
    // Members are initialized in declaration order, so these two paths can use temp, declared
    // above them.
    const fs::path installation = temp.path() / L"Tarvendo";
    const fs::path legacy = temp.path() / L"Old Tarvendo";
    // Empty unless start_core ran, which only the first test does.
    std::optional<test_support::child_process> core;
};

TEST_F(Uninstall, RemovesEverythingAndASecondOneStopsAtTheMissingEntry)
{
    start_core();
    const test_support::log_capture purge_log(get_logger(purge_logger_name));

    uninstall(installation);

    // uninstall does not wait for the process, so the test waits with a limit of 10000; exit code
    // 0 is the one TerminateProcess is given.
    EXPECT_EQ(core->wait(10000), 0u) << "the core stand-in is ended with exit code 0";
    EXPECT_FALSE(fs::exists(installation));
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(system_crash_dump_setting(), std::optional<DWORD>(7));
    EXPECT_FALSE(key_exists(uninstall_key_path));
    EXPECT_FALSE(key_exists(product_key_path));
    EXPECT_FALSE(task_exists());
    EXPECT_FALSE(test_support::service_exists(L"TarvDriver"));
    EXPECT_FALSE(fs::exists(legacy_driver_file));
    EXPECT_FALSE(test_support::service_exists(L"tarvendo-bt-1"));
    EXPECT_FALSE(test_support::service_exists(L"tarvendo-rt-x"));
    EXPECT_FALSE(fs::exists(platform_files.path() / L"bt.sys"));
    EXPECT_FALSE(fs::exists(platform_files.path() / L"rt.sys"));
    EXPECT_FALSE(fs::exists(*get_shortcut_path()));
    // The fixture wrote only this user's mark, so removing it leaves no mark and the product's
    // machine key goes too.
    EXPECT_FALSE(test_support::machine_key_exists(machine_product_key_path)) << "no other user's mark was left";
    EXPECT_EQ(purge_log.lines(), std::vector<std::string>{});

    // Put back what a second run would remove after the entry: it stays.
    write_bytes(*get_shortcut_path(), "content");
    // The shortcut rewritten above must survive: require_uninstall_entry fails before the shortcut
    // step, and the missing key surfaces as the HRESULT of a Win32 file-not-found.
    try {
        uninstall(installation);
        FAIL() << "a second uninstall went through";
    } catch (const ResultException& failure) {
        EXPECT_EQ(failure.GetErrorCode(), static_cast<HRESULT>(0x80070002));
    }
    EXPECT_TRUE(fs::exists(*get_shortcut_path()));
}

// Points the user's "Desktop" at another folder for as long as it lives, and
// puts the value back as it was.
class desktop_redirection {
public:
    explicit desktop_redirection(const std::wstring& folder)
    {
        DWORD size = 0;
        // The first call only asks for the size in bytes; RRF_NOEXPAND keeps an expandable string
        // unexpanded, so the destructor writes back the same text and type.
        if (RegGetValueW(HKEY_CURRENT_USER, shell_folders, L"Desktop", RRF_RT_ANY | RRF_NOEXPAND, &type_, nullptr,
                         &size) == ERROR_SUCCESS) {
            saved_.resize(size);
            // Only a successful second read marks the value as held; otherwise the destructor
            // deletes the value instead of restoring it.
            had_value_ = RegGetValueW(HKEY_CURRENT_USER, shell_folders, L"Desktop", RRF_RT_ANY | RRF_NOEXPAND,
                                      &type_, saved_.data(), &size) == ERROR_SUCCESS;
        }
        set_string(shell_folders, L"Desktop", folder);
    }
    ~desktop_redirection()
    {
        if (had_value_) {
            RegSetKeyValueW(HKEY_CURRENT_USER, shell_folders, L"Desktop", type_, saved_.data(),
                            static_cast<DWORD>(saved_.size()));
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, shell_folders, L"Desktop");
        }
    }
    // Copies are deleted because each would restore the value again in its destructor.
    desktop_redirection(const desktop_redirection&) = delete;
    desktop_redirection& operator=(const desktop_redirection&) = delete;

private:
    static constexpr const wchar_t* shell_folders =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    DWORD type_ = REG_NONE;
    std::vector<BYTE> saved_;
    bool had_value_ = false;
};

// No shortcut can stand in a folder that does not exist: the step passes
// with a warning, and the uninstall finishes instead of failing at every run.
TEST_F(Uninstall, DesktopWithoutAPathIsLoggedAndTheUninstallFinishes)
{
    // Taken before the redirection, so this is the real desktop's shortcut, written by SetUp.
    const fs::path shortcut = *get_shortcut_path();
    const test_support::log_capture purge_log(get_logger(purge_logger_name));
    {
        const desktop_redirection gone((temp.path() / L"no such desktop").native());
        ASSERT_FALSE(get_shortcut_path().has_value()) << "the shell gives a path for a desktop that is gone";

        // Running uninstall inside this scope means only the redirected desktop is asked for; the
        // user's value is back before the checks.
        uninstall(installation);
    }
    EXPECT_FALSE(key_exists(uninstall_key_path));
    EXPECT_FALSE(key_exists(product_key_path));
    EXPECT_TRUE(fs::exists(shortcut)) << "the real desktop was not asked for";
    ASSERT_EQ(purge_log.lines().size(), 1u) << testing::PrintToString(purge_log.lines());
    EXPECT_EQ(purge_log.count_starting_with("warning: The desktop has no path, so no shortcut is removed: 0x"), 1u)
        << purge_log.lines()[0];
}

// The keys on the machine are not the user's to keep: one that cannot be
// removed (a key below the record that the record's removal does not reach)
// is logged, and the uninstall goes on to its end. The user's mark, removed
// before, stays removed; the secret after it stays.
TEST_F(Uninstall, MachineKeysThatCannotBeRemovedAreLoggedAndTheUninstallFinishes)
{
    const std::wstring record_key = secured_folder_record().key_path();
    // One value a key below the record is enough to make the machine keys' removal fail after the
    // mark itself is gone.
    test_support::write_machine_value(record_key + L"\\planted", L"value");
    const test_support::log_capture purge_log(get_logger(purge_logger_name));

    uninstall(installation);

    EXPECT_FALSE(secured_folder_record().read());
    EXPECT_TRUE(test_support::machine_key_exists(commit_secret_key_path));
    EXPECT_FALSE(key_exists(uninstall_key_path));
    EXPECT_FALSE(key_exists(product_key_path));
    // The one line is the warning from remove_machine_keys_or_warn; nothing else in the run logs.
    ASSERT_EQ(purge_log.lines().size(), 1u) << testing::PrintToString(purge_log.lines());
    EXPECT_EQ(purge_log.count_starting_with("warning: The product's keys on the machine are left in place: "), 1u)
        << purge_log.lines()[0];
}

// A file in the installation folder that is a second name of a file
// elsewhere: the file elsewhere stays whole, the rest of the folder goes, and
// the uninstall finishes.
TEST_F(Uninstall, FileWithAnotherNameInTheInstallationFolderIsLeftWithAWarning)
{
    const test_support::temp_folder others;
    const fs::path elsewhere = write_bytes(others.path() / L"precious.txt", "someone else's");
    // A hard link gives the outside file a second name inside the installation folder.
    test_support::make_hard_link(elsewhere, installation / L"runtime" / L"linked.dll");
    const test_support::log_capture purge_log(get_logger(purge_logger_name));

    uninstall(installation);

    EXPECT_EQ(test_support::file_bytes(elsewhere), "someone else's");
    EXPECT_FALSE(fs::exists(installation / L"tarvendo-updater.exe"));
    EXPECT_FALSE(fs::exists(installation / L"runtime" / L"tarvendo-anti-cheat.exe"));
    EXPECT_TRUE(fs::exists(installation / L"runtime" / L"linked.dll")) << "the second name is left as well";
    // The removal names what it passes over by the folder's final path.
    ASSERT_EQ(purge_log.lines().size(), 1u) << testing::PrintToString(purge_log.lines());
    const std::string line = purge_log.lines()[0];
    // Only the end of the line is fixed: the start of the path depends on the temporary folder.
    const std::string expected_end = "\\Tarvendo\\runtime\\linked.dll: it has another name";
    EXPECT_EQ(line.rfind("warning: Not removing ", 0), 0u) << line;
    EXPECT_TRUE(line.size() > expected_end.size() && line.substr(line.size() - expected_end.size()) == expected_end)
        << line;
    EXPECT_FALSE(key_exists(uninstall_key_path)) << "the uninstall went on to its end";
}

TEST_F(Uninstall, LockedFileGivesFiveErrorLinesThenRemoveAllAndKeepsTheRest)
{
    const fs::path held_path = installation / L"runtime" / L"tarvendo-anti-cheat.exe";
    // A share mode of 0 refuses every other opener while held is open, so no removal attempt can
    // delete the file.
    const unique_hfile held(
        CreateFileW(held_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    const test_support::log_capture purge_log(get_logger(purge_logger_name));

    try {
        uninstall(installation);
        FAIL() << "the uninstall went through a held file";
    } catch (const fs::filesystem_error& failure) {
        // Building a filesystem_error from the same operation name and code reproduces the exact
        // message, which shows the failure comes from remove_all.
        EXPECT_STREQ(failure.what(), fs::filesystem_error("remove_all", failure.code()).what());
        EXPECT_TRUE(failure.path1().empty());
    }
    // One error line per attempt, five in all, and no other line, since the run stops there.
    EXPECT_EQ(purge_log.count_starting_with("error: Failed to remove files from installation path: "), 5u);
    EXPECT_EQ(purge_log.lines().size(), 5u);
    EXPECT_TRUE(fs::exists(legacy)) << "nothing after the installation folder runs";
    expect_nothing_removed_after_the_folder();
}

TEST_F(Uninstall, LegacyPathWithoutTheLegacyClientIsLeftAlone)
{
    // Without the client executable the legacy folder is refused, so old.dll must stay and a
    // warning is logged.
    fs::remove(legacy / L"tarvendo-client.exe");
    const test_support::log_capture purge_log(get_logger(purge_logger_name));

    uninstall(installation);

    EXPECT_TRUE(fs::exists(legacy / L"old.dll"));
    EXPECT_EQ(purge_log.count_starting_with("warning: Legacy installation path "), 1u);
    EXPECT_FALSE(key_exists(uninstall_key_path)) << "the uninstall goes on";
}

TEST_F(Uninstall, RunAgainAfterAnInterruptedOneFinishes)
{
    // An earlier run got past the task and the legacy driver, then failed.
    delete_updater_task();
    // With the task and the legacy service already gone, the two _unless_gone steps absorb
    // file-not-found and service-does-not-exist instead of stopping.
    test_support::delete_service_if_present(L"TarvDriver");

    uninstall(installation);

    // remove_legacy_driver throws while opening the service, before it reaches the file, so the
    // binary stays.
    EXPECT_TRUE(fs::exists(legacy_driver_file)) << "a driver file without its service is left in place";
    EXPECT_FALSE(test_support::service_exists(L"tarvendo-rt-x"));
    EXPECT_FALSE(fs::exists(*get_shortcut_path()));
    EXPECT_FALSE(key_exists(uninstall_key_path));
    EXPECT_FALSE(key_exists(product_key_path));
}

TEST_F(Uninstall, LinkInsideTheInstallationFolderLeavesItsTargetsFilesInPlace)
{
    if (!test_support::running_under_wine()) {
        GTEST_SKIP() << "the link is made by Wine's host";
    }
    const test_support::temp_folder others;
    write_bytes(others.path() / L"precious.txt", "content");
    test_support::make_host_symbolic_link(others.path(), installation / L"link");

    // The test passes whether the uninstall finishes or stops with that code, as long as the
    // target's file is untouched.
    try {
        uninstall(installation);
    } catch (const fs::filesystem_error& failure) {
        // Wine can remove a host link only through its target; the removal
        // stops there instead, and the uninstall with it.
        EXPECT_EQ(failure.code().value(), 4395) << failure.what();
    }
    EXPECT_TRUE(fs::exists(others.path() / L"precious.txt"));
}

// A desktop that the user's settings put into the Windows folder: the file
// named like the shortcut there stays, with a warning, and the uninstall goes
// on; a desktop below the profile loses its shortcut as usual.
TEST_F(Uninstall, RedirectedDesktopIsJudgedBeforeItsShortcutIsRemoved)
{
    wchar_t windows[MAX_PATH + 1] = {};
    // GetSystemWindowsDirectoryW returns the number of characters copied, which sizes the string
    // taken from the buffer.
    const fs::path refused = fs::path(std::wstring(windows, GetSystemWindowsDirectoryW(windows, MAX_PATH + 1))) /
                             L"tarvendo-test-desktop";
    const fs::path accepted = test_support::own_profile_folder() / L"Tarvendo Test Desktop";
    // The refused desktop, below the Windows folder, is tried first, then one below the user's
    // profile.
    for (const fs::path& desktop : {refused, accepted}) {
        fs::create_directories(desktop);
        const fs::path shortcut = desktop / shortcut_file_name;
        write_bytes(shortcut, "someone else's");
        const test_support::log_capture purge_log(get_logger(purge_logger_name));
        {
            // The redirection is undone at the closing brace, before the file and the log are
            // checked.
            const test_support::redirected_shell_folder redirected(L"Desktop", desktop);
            uninstall(installation);
        }
        if (desktop == refused) {
            EXPECT_EQ(test_support::file_bytes(shortcut), "someone else's");
            // The log must hold just this line, which names the shortcut's full path in UTF-8.
            EXPECT_EQ(purge_log.lines(),
                      std::vector<std::string>{"warning: Desktop shortcut left in place: The desktop shortcut \"" +
                                               to_utf8(shortcut.native()) +
                                               "\" is refused: it lies in a folder of the machine"});
        } else {
            EXPECT_FALSE(fs::exists(shortcut));
            EXPECT_EQ(purge_log.lines(), std::vector<std::string>{});
        }
        EXPECT_FALSE(key_exists(uninstall_key_path)) << "the uninstall went on to its end";
        std::error_code ignored;
        fs::remove_all(desktop, ignored);
        // Each round removes the whole installation, so the fixture is torn down and rebuilt for
        // the next round; after the last one the framework's own TearDown clears it.
        TearDown();
        SetUp();
    }
}

} // namespace
} // namespace quen::um::executables::updater
