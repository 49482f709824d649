/*
 * Runs enable_kernel_crash_dumps and restore_crash_dump_setting against the real registry: the
 * machine's CrashDumpEnabled under CrashControl and the copy kept under the product key. The
 * fixture records the machine's value and whether the product key existed, and clears any saved
 * copy. Afterwards it puts the machine's value back, clears the copy again and deletes the key if
 * it had been absent. A parameterised test walks set-up then uninstall from three starting values.
 * Single tests cover a repeated set-up, a missing product key and the check on saved values.
 */
#include "install/crash_dump_setting.hpp"

#include "app/installation_paths.hpp"
#include "app/logger.hpp"
#include "testing/log_capture.hpp"
#include "platform/unique_resource.hpp"
#include "testing/case_name.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

namespace quen::um::executables::updater {
namespace {

constexpr const wchar_t* crash_control = L"System\\CurrentControlSet\\Control\\CrashControl";
constexpr const wchar_t* value_name = L"CrashDumpEnabled";

// Any failure, an absent value or an absent key alike, gives nullopt, so the tests do not tell
// "missing" from "unreadable".
std::optional<DWORD> read(HKEY root, const wchar_t* key)
{
    DWORD data = 0;
    DWORD size = sizeof(data);
    if (RegGetValueW(root, key, value_name, RRF_RT_DWORD, nullptr, &data, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return data;
}

// An empty optional deletes the value and ignores the result, so clearing a value that was never
// there is no error; a present value must be written.
void write(HKEY root, const wchar_t* key, std::optional<DWORD> value)
{
    if (value) {
        ASSERT_EQ(RegSetKeyValueW(root, key, value_name, REG_DWORD, &*value, sizeof(DWORD)), ERROR_SUCCESS);
    } else {
        RegDeleteKeyValueW(root, key, value_name);
    }
}

bool product_key_exists()
{
    unique_hkey key;
    return RegOpenKeyExW(HKEY_CURRENT_USER, product_key_path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// One set-up and uninstall round: the machine's value before set-up (empty means absent), the copy
// expected under the product key afterwards, then the value the uninstall meets and the one it
// must leave.
struct crash_dump_case : test_support::named_case {
    std::optional<DWORD> system_at_setup;
    std::optional<DWORD> saved_after_setup;
    // The system value that the uninstall meets and what it leaves.
    DWORD system_at_uninstall;
    DWORD system_after_uninstall;
};

// The system's setting and the product key's copy, put back as they were.
class CrashDumpSetting : public testing::Test {
protected:
    void SetUp() override
    {
        unique_hkey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, crash_control, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  key.put(), nullptr),
                  ERROR_SUCCESS);
        // Read after the key is created, so a machine with no value records nullopt and TearDown
        // deletes the value again.
        system_before_ = read(HKEY_LOCAL_MACHINE, crash_control);
        product_key_existed_ = product_key_exists();
        create_product_key();
        // Each test starts without a saved copy, so the first enable takes the machine's value as
        // the one to keep.
        write(HKEY_CURRENT_USER, product_key_path, std::nullopt);
    }
    void TearDown() override
    {
        write(HKEY_LOCAL_MACHINE, crash_control, system_before_);
        write(HKEY_CURRENT_USER, product_key_path, std::nullopt);
        // Deleted only when the test created it, so a product key that was there before the run
        // survives.
        if (!product_key_existed_) {
            RegDeleteKeyW(HKEY_CURRENT_USER, product_key_path);
        }
    }

    static void create_product_key()
    {
        unique_hkey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, product_key_path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  key.put(), nullptr),
                  ERROR_SUCCESS);
    }

    std::optional<DWORD> system_before_;
    bool product_key_existed_ = false;
};

class CrashDumpSystemSetting : public CrashDumpSetting, public testing::WithParamInterface<crash_dump_case> {
};

TEST_P(CrashDumpSystemSetting, SetUpSavesOnceAndUninstallWritesBack)
{
    const auto& test = GetParam();
    // For "Missing" the value is deleted; enable reads nothing and keeps its 0, saves 0 and writes
    // 2, and the uninstall writes 0 over the 2 it meets.
    write(HKEY_LOCAL_MACHINE, crash_control, test.system_at_setup);

    enable_kernel_crash_dumps();
    EXPECT_EQ(read(HKEY_LOCAL_MACHINE, crash_control), std::optional<DWORD>(2));
    EXPECT_EQ(read(HKEY_CURRENT_USER, product_key_path), test.saved_after_setup);

    write(HKEY_LOCAL_MACHINE, crash_control, test.system_at_uninstall);
    restore_crash_dump_setting();
    EXPECT_EQ(read(HKEY_LOCAL_MACHINE, crash_control), std::optional<DWORD>(test.system_after_uninstall));
}

// "Seven": 7 is saved, 2 written, and the uninstall puts 7 back over 2. "Two": enable returns
// early, so no copy exists and the uninstall leaves the 5 it meets.
INSTANTIATE_TEST_SUITE_P(SystemSettings, CrashDumpSystemSetting,
                         testing::Values(crash_dump_case{{"Seven"}, 7, 7, 2, 7},
                                         // Already kernel dumps: nothing saved until the user changes it.
                                         crash_dump_case{{"Two"}, 2, std::nullopt, 5, 5},
                                         crash_dump_case{{"Missing"}, std::nullopt, 0, 2, 0}),
                         test_support::case_name());

TEST_F(CrashDumpSetting, SettingChangedByHandIsSetAgainAndTheFirstSavedValueKept)
{
    write(HKEY_LOCAL_MACHINE, crash_control, 7);
    enable_kernel_crash_dumps();
    write(HKEY_LOCAL_MACHINE, crash_control, 3);

    // The second call meets 3 rather than 2, so it writes 2 again; a copy already exists, so 7
    // stays saved and 3 is not.
    enable_kernel_crash_dumps();
    EXPECT_EQ(read(HKEY_LOCAL_MACHINE, crash_control), std::optional<DWORD>(2));
    EXPECT_EQ(read(HKEY_CURRENT_USER, product_key_path), std::optional<DWORD>(7));
}

TEST_F(CrashDumpSetting, WithoutTheProductKeyTheUsersSettingIsLeftAlone)
{
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, product_key_path), ERROR_SUCCESS);
    write(HKEY_LOCAL_MACHINE, crash_control, 7);

    enable_kernel_crash_dumps();
    EXPECT_EQ(read(HKEY_LOCAL_MACHINE, crash_control), std::optional<DWORD>(7));
    // Without the key the read leaves the sentinel and the save fails, so enable returns before
    // the machine's value is touched; restore then finds no copy.
    EXPECT_FALSE(product_key_exists()) << "the set-up never creates the product key";
    restore_crash_dump_setting();
    EXPECT_EQ(read(HKEY_LOCAL_MACHINE, crash_control), std::optional<DWORD>(7));
    // Recreated so that a key which existed before the test exists again afterwards; when it had
    // not, TearDown deletes it.
    create_product_key();
}

// The saved copy is the user's to write; only a kind of dump that the system
// defines reaches the machine's setting.
TEST_F(CrashDumpSetting, OnlyADefinedSavedSettingIsWrittenBack)
{
    // 0 to 3 and 7 are the values the restore accepts; each must reach the machine's setting with
    // no log line.
    for (const DWORD saved : {0u, 1u, 3u, 7u}) {
        write(HKEY_LOCAL_MACHINE, crash_control, 2);
        write(HKEY_CURRENT_USER, product_key_path, saved);
        // A fresh capture for each value, so each round's line count is its own.
        const test_support::log_capture log(get_logger(purge_logger_name));
        restore_crash_dump_setting();
        EXPECT_EQ(read(HKEY_LOCAL_MACHINE, crash_control), std::optional<DWORD>(saved));
        EXPECT_TRUE(log.lines().empty()) << saved;
    }
    // Each undefined value, from 4 to 6, one past 7, or with the high bit set, must leave the 2 in
    // place and log exactly one warning that names it.
    for (const DWORD saved : {4u, 5u, 6u, 8u, 0x10u, 0x80000000u, 0xFFFFFFFEu}) {
        write(HKEY_LOCAL_MACHINE, crash_control, 2);
        write(HKEY_CURRENT_USER, product_key_path, saved);
        const test_support::log_capture log(get_logger(purge_logger_name));
        restore_crash_dump_setting();
        EXPECT_EQ(read(HKEY_LOCAL_MACHINE, crash_control), std::optional<DWORD>(2)) << saved;
        ASSERT_EQ(log.lines().size(), 1u) << saved;
        EXPECT_NE(log.lines()[0].find("warning: Saved crash dump setting " + std::to_string(saved)),
                  std::string::npos)
            << log.lines()[0];
    }
}

} // namespace
} // namespace quen::um::executables::updater
