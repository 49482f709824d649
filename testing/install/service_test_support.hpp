/*
 * Makes, checks and deletes demand-start kernel-driver entries through the service control
 * manager. Each call opens a manager handle of its own, and that handle closes when the call
 * returns.
 */
#pragma once
// Kernel-driver service entries of the test's own prefix. Under Wine they
// never load, so they stay stopped.

#include "platform/unique_resource.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace quen::um::executables::updater::test_support {

inline void create_driver_service(const std::wstring& name, const std::wstring& binary_path)
{
    const unique_sc_handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    // Because this is a googletest ASSERT in a void helper, a failure returns from this helper
    // only; the calling test goes on unless it checks for a fatal failure.
    ASSERT_TRUE(manager) << GetLastError();
    const unique_sc_handle service(CreateServiceW(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                                  SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                                  binary_path.c_str(), nullptr, nullptr, nullptr, nullptr,
                                                  nullptr));
    ASSERT_TRUE(service) << "CreateServiceW " << GetLastError();
}

inline bool service_exists(const std::wstring& name)
{
    const unique_sc_handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    const unique_sc_handle service(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
    // Any failure to open, a refused access included, counts as no service.
    return static_cast<bool>(service);
}

inline void delete_service_if_present(const std::wstring& name)
{
    const unique_sc_handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    const unique_sc_handle service(OpenServiceW(manager.get(), name.c_str(), DELETE));
    if (service) {
        // The result is ignored; the system removes the entry once its last handle is closed.
        DeleteService(service.get());
    }
}

} // namespace quen::um::executables::updater::test_support
