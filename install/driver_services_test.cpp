/*
 * Checks name classification and binary path mapping against tables of cases, then works with real
 * service entries. A fixture creates five kernel-driver services, one with a name that fits no
 * group, and writes some of their binary files. The tests enumerate them, stop one, open one that
 * does not exist and purge the lists. purge_services is judged only by its effects: which services
 * and files are gone, and the lines it logs on the purge logger.
 */
#include "install/driver_services.hpp"

#include "app/logger.hpp"
#include "install/driver_binary_file.hpp"
#include "install/purge_services.hpp"
#include "testing/install/service_test_support.hpp"
#include "platform/result_exception.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

struct name_case {
    const wchar_t* name;
    driver_service_group group;
};

TEST(DriverServiceName, LandsInItsGroup)
{
    // "tarvendo-bt-" is bt because "[\d+]?" may match nothing, and "tarvendo-bt-+" because "+" is
    // in the class; "tarvendo-bt-12" has two characters after "bt-" and matches nothing. Case
    // matters, so "Tarvendo-rt-a" and "tarvdriver" are none.
    const name_case cases[] = {
        {L"tarvendo-bt-", driver_service_group::bt},
        {L"tarvendo-bt-7", driver_service_group::bt},
        {L"tarvendo-bt-+", driver_service_group::bt},
        {L"tarvendo-bt-12", driver_service_group::none},
        {L"tarvendo-bt-x", driver_service_group::none},
        {L"tarvendo-rt-a_b-c", driver_service_group::rt},
        {L"tarvendo-rt-", driver_service_group::none},
        {L"tarvendo-rt-a.b", driver_service_group::none},
        {L"Tarvendo-rt-a", driver_service_group::none},
        {L"TARVENDO-BT-1", driver_service_group::none},
        {L"xtarvendo-rt-a", driver_service_group::none},
        {L"TarvDriver", driver_service_group::legacy},
        {L"tarvdriver", driver_service_group::none},
        {L"TarvDriver2", driver_service_group::none},
    };
    for (const auto& test : cases) {
        // fs::path only turns the wide name into narrow text for the failure message.
        EXPECT_EQ(classify_driver_service_name(test.name), test.group) << fs::path(test.name).string();
    }
}

struct binary_case {
    const wchar_t* configured;
    std::optional<const wchar_t*> file;
};

TEST(DriverBinaryFile, ConfiguredFormsMapIntoTheWindowsFolder)
{
    const fs::path windows = L"C:\\windows";
    const binary_case cases[] = {
        {L"C:\\drivers\\x.sys", L"C:\\drivers\\x.sys"},
        {L"\\??\\C:\\drivers\\x.sys", L"C:\\drivers\\x.sys"},
        {L"\\SystemRoot\\System32\\drivers\\x.sys", L"C:\\windows\\System32\\drivers\\x.sys"},
        {L"\\systemroot\\System32\\drivers\\x.sys", L"C:\\windows\\System32\\drivers\\x.sys"},
        {L"System32\\drivers\\x.sys", L"C:\\windows\\System32\\drivers\\x.sys"},
        {L"", std::nullopt},
        {L"\\??\\UNC\\server\\x.sys", std::nullopt},
        {L"\\Device\\HarddiskVolume1\\x.sys", std::nullopt},
        {L"\\\\server\\share\\x.sys", std::nullopt},
        {L"%SystemRoot%\\System32\\drivers\\x.sys", std::nullopt},
        {L"\"C:\\drivers\\x.sys\"", std::nullopt},
        {L"C:x.sys", std::nullopt},
    };
    for (const auto& test : cases) {
        const auto file = driver_binary_file(test.configured, windows);
        if (test.file) {
            EXPECT_EQ(file, std::optional<fs::path>(*test.file)) << fs::path(test.configured).string();
        } else {
            EXPECT_EQ(file, std::nullopt) << fs::path(test.configured).string();
        }
    }
    EXPECT_EQ(driver_binary_file(L"System32\\drivers\\x.sys", fs::path()), std::nullopt)
        << "no Windows folder, nothing to map into";
}

// Real service entries of the prefix, one per group and one of none.
class DriverServices : public testing::Test {
protected:
    void SetUp() override
    {
        // Leftovers from an earlier run are removed first so the creations below start from
        // nothing.
        for (const auto* name : names) {
            test_support::delete_service_if_present(name);
        }
        // Only bt.sys in the temp folder and tarvendo-test-rt.sys in the drivers folder are
        // written; legacy.sys, other.sys and tarvendo-test-gone.sys never exist.
        write_file(temp.path() / L"bt.sys");
        write_file(windows_drivers / L"tarvendo-test-rt.sys");
        test_support::create_driver_service(L"tarvendo-bt-7", (temp.path() / L"bt.sys").native());
        // Forms as the loader reads them; the second names no file that exists.
        test_support::create_driver_service(L"tarvendo-rt-a_b-c",
                                            L"\\SystemRoot\\System32\\drivers\\tarvendo-test-rt.sys");
        test_support::create_driver_service(L"tarvendo-rt-gone", L"System32\\drivers\\tarvendo-test-gone.sys");
        test_support::create_driver_service(L"TarvDriver", (temp.path() / L"legacy.sys").native());
        test_support::create_driver_service(L"tarvendo-bt-12", (temp.path() / L"other.sys").native());
    }
    void TearDown() override
    {
        for (const auto* name : names) {
            test_support::delete_service_if_present(name);
        }
        std::error_code ignored;
        fs::remove(windows_drivers / L"tarvendo-test-rt.sys", ignored);
    }

    // The content does not matter; only the file's existence does.
    static void write_file(const fs::path& path) { std::ofstream(path) << "driver"; }

    // Sorted so the comparison does not depend on the order in which the service manager lists
    // services.
    static std::vector<std::wstring> names_of(const driver_service_list& list)
    {
        std::vector<std::wstring> result;
        for (const auto& service : list) {
            result.push_back(service->name());
        }
        std::sort(result.begin(), result.end());
        return result;
    }

    static constexpr const wchar_t* names[] = {L"tarvendo-bt-7", L"tarvendo-rt-a_b-c", L"tarvendo-rt-gone",
                                               L"TarvDriver", L"tarvendo-bt-12"};
    const test_support::temp_folder temp;
    // A real system folder, so TearDown removes the file written there even when a test fails.
    const fs::path windows_drivers = fs::path(L"C:\\windows\\system32\\drivers");
};

TEST_F(DriverServices, EnumerationSortsThePlatformsServicesIntoTheirGroups)
{
    const auto services = enumerate_driver_services();

    // "tarvendo-bt-12" exists too but lands in no list.
    EXPECT_EQ(names_of(services.bt_services), std::vector<std::wstring>{L"tarvendo-bt-7"});
    EXPECT_EQ(names_of(services.rt_services), (std::vector<std::wstring>{L"tarvendo-rt-a_b-c", L"tarvendo-rt-gone"}));
    ASSERT_NE(services.legacy_driver, nullptr);
    EXPECT_EQ(services.legacy_driver->name(), L"TarvDriver");
    EXPECT_EQ(services.bt_services.front()->binary_path(), (temp.path() / L"bt.sys").native());
    // Returned as configured, neither expanded nor normalised.
    for (const auto& service : services.rt_services) {
        if (service->name() == L"tarvendo-rt-a_b-c") {
            EXPECT_EQ(service->binary_path(), L"\\SystemRoot\\System32\\drivers\\tarvendo-test-rt.sys");
        }
    }
}

TEST_F(DriverServices, StoppingAStoppedServiceWarnsOnceAndAsksNothing)
{
    const test_support::log_capture log(get_logger(unprotected_logger_name));
    const auto service = open_driver_service(L"tarvendo-bt-7");

    // The service is expected to be stopped, so stop only logs its warning line and sends no
    // control request.
    service->stop(30000);

    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning: Service tarvendo-bt-7 is already stopped"});
}

TEST_F(DriverServices, MissingServiceRaisesFromOpen)
{
    try {
        // The manager opens, so the failure comes from OpenServiceW and carries that call's
        // message.
        open_driver_service(L"tarvendo-rt-not-there");
        FAIL() << "no error";
    } catch (const ResultException& failure) {
        EXPECT_EQ(failure.GetErrorCode(), static_cast<HRESULT>(0x80070424));
        EXPECT_STREQ(failure.GetFailureInfo().message, "OpenServiceW failed");
    }
}

TEST_F(DriverServices, PurgeDeletesServicesAndBinariesAndAMissingBinaryIsNoError)
{
    const test_support::log_capture purge_log(get_logger(purge_logger_name));
    auto services = enumerate_driver_services();

    purge_services(services.bt_services);
    purge_services(services.rt_services);
    // Only the handle closes here; the service entry itself stays, as checked below.
    services.legacy_driver.reset();

    EXPECT_TRUE(services.bt_services.empty());
    EXPECT_TRUE(services.rt_services.empty());
    // "tarvendo-rt-gone" names a file that was never written, and that missing binary must log
    // nothing.
    EXPECT_EQ(purge_log.lines(), std::vector<std::string>{}) << "a stopped service and a missing binary log nothing";
    EXPECT_FALSE(test_support::service_exists(L"tarvendo-bt-7"));
    EXPECT_FALSE(test_support::service_exists(L"tarvendo-rt-a_b-c"));
    EXPECT_FALSE(test_support::service_exists(L"tarvendo-rt-gone"));
    EXPECT_FALSE(fs::exists(temp.path() / L"bt.sys"));
    EXPECT_FALSE(fs::exists(windows_drivers / L"tarvendo-test-rt.sys"));
    EXPECT_TRUE(test_support::service_exists(L"TarvDriver")) << "the legacy driver is not purged";
    EXPECT_TRUE(test_support::service_exists(L"tarvendo-bt-12"));
}

TEST_F(DriverServices, PurgeLogsABinaryPathOfAnotherFormAndGoesOn)
{
    test_support::delete_service_if_present(L"tarvendo-bt-7");
    // "\Device\x.sys" is a form that driver_binary_file maps to no value, so the purge has no file
    // to remove.
    ASSERT_NO_FATAL_FAILURE(test_support::create_driver_service(L"tarvendo-bt-7", L"\\Device\\x.sys"));
    const test_support::log_capture purge_log(get_logger(purge_logger_name));
    driver_service_list list;
    list.push_back(open_driver_service(L"tarvendo-bt-7"));

    purge_services(list);

    EXPECT_EQ(purge_log.lines(),
              std::vector<std::string>{"warning: Driver binary path \\Device\\x.sys of service tarvendo-bt-7 names no "
                                       "file this program can find; left in place"});
    // The service is deleted even though its binary was left in place.
    EXPECT_FALSE(test_support::service_exists(L"tarvendo-bt-7"));
}

} // namespace
} // namespace quen::um::executables::updater
