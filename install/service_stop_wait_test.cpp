/*
 * Tests both wait functions on a driver service that never loads and so always reports stopped,
 * through two handles to it: one that may query its status and one that may only delete it. Each
 * function must give ERROR_SUCCESS at once for the first, and ERROR_ACCESS_DENIED, left as the
 * last error too, for the second.
 */
#include "install/service_stop_wait.hpp"

#include "testing/install/service_test_support.hpp"

#include <gtest/gtest.h>

namespace quen::um::executables::updater {
namespace {

// A stop-pending service is not to be had here: kernel drivers never load under Wine.
TEST(DriverServicesStopWait, StoppedServiceIsReportedAtOnceAndAFailedQueryGivesItsError)
{
    // Clears a service left by an earlier run, so the creation below does not meet a duplicate
    // name.
    test_support::delete_service_if_present(L"tarvendo-rt-wait");
    ASSERT_NO_FATAL_FAILURE(test_support::create_driver_service(L"tarvendo-rt-wait", L"C:\\wait.sys"));
    const unique_sc_handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    const unique_sc_handle service(OpenServiceW(manager.get(), L"tarvendo-rt-wait", SERVICE_QUERY_STATUS));
    ASSERT_TRUE(service);
    // DELETE alone lacks SERVICE_QUERY_STATUS, so the first status query through this handle is
    // refused.
    const unique_sc_handle without_query(OpenServiceW(manager.get(), L"tarvendo-rt-wait", DELETE));
    ASSERT_TRUE(without_query);

    // Both functions run, so the polling way is tested even where the system exports
    // WaitServiceState.
    for (const auto wait : {&wait_for_service_stop, &poll_for_service_stop}) {
        EXPECT_EQ(wait(service.get(), 30000), static_cast<DWORD>(ERROR_SUCCESS));
        const DWORD refused = wait(without_query.get(), 30000);
        EXPECT_EQ(refused, static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(GetLastError(), refused);
    }

    // Removes the test service through the handle that holds DELETE.
    DeleteService(without_query.get());
}

} // namespace
} // namespace quen::um::executables::updater
