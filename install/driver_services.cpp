/*
 * Sorts kernel-driver services into groups by name and wraps each open one in a driver_service
 * that owns its handle. enumerate_driver_services lists every kernel driver from the service
 * control manager and classifies each name. It opens each match through open_driver_service, which
 * opens its own manager handle for each service. A driver_service reads its configuration or stops
 * itself through that handle. Failed Windows calls go to the raise helpers with their codes.
 */
#include "install/driver_services.hpp"

#include "app/logger.hpp"
#include "install/service_stop_wait.hpp"
#include "platform/raise.hpp"
#include "platform/text_encoding.hpp"

#include <stdexcept>

namespace quen::um::executables::updater {

// Group 1 is either "rt-" and at least one word character or hyphen, or "bt-" and at most one
// digit or "+".
const std::wregex service_name_pattern(L"tarvendo-(rt-[\\w-]+|bt-[\\d+]?)");
const std::wregex legacy_driver_pattern(L"TarvDriver");

driver_service_group classify_driver_service_name(const std::wstring& name)
{
    std::wsmatch match;
    if (std::regex_match(name, match, service_name_pattern)) {
        const auto& group = match[1];
        // Only the second alternative yields a group starting "bt-": "tarvendo-bt-7" gives "bt-7"
        // and so bt, while "tarvendo-rt-a" gives "rt-a" and every such match is rt.
        if (group.matched && group.length() >= 3 && group.str().starts_with(L"bt-")) {
            return driver_service_group::bt;
        }
        return driver_service_group::rt;
    }
    if (std::regex_match(name, legacy_driver_pattern)) {
        return driver_service_group::legacy;
    }
    return driver_service_group::none;
}

// Resets in a fixed order, the legacy driver, then each rt service, then each bt service, so every
// handle is closed before the vectors themselves are destroyed.
driver_services::~driver_services()
{
    legacy_driver.reset();
    for (auto* list : {&rt_services, &bt_services}) {
        for (auto& service : *list) {
            service.reset();
        }
    }
}

std::wstring driver_service::binary_path() const
{
    std::vector<BYTE> buffer;
    DWORD needed = 0;
    // The first call passes an empty buffer to learn the size; the loop grows the buffer to
    // `needed` and calls again, and any error other than too small a buffer raises.
    while (!QueryServiceConfigW(handle(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                                static_cast<DWORD>(buffer.size()), &needed)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            raise_last_error(0x5acf4dbcb3938371);
        }
        buffer.resize(needed);
    }
    const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
    // The strings live inside buffer, so the path is copied out before buffer is freed; a null
    // path gives an empty string.
    return config->lpBinaryPathName != nullptr ? std::wstring(config->lpBinaryPathName) : std::wstring();
}

void driver_service::stop(std::uint32_t stop_timeout_ms) const
{
    SERVICE_STATUS status{};
    check_last_error(0x8ab2c027110ad006, QueryServiceStatus(handle(), &status));
    if (status.dwCurrentState == SERVICE_STOPPED) {
        get_logger(unprotected_logger_name)->warn("Service {} is already stopped", to_utf8(name_));
        return;
    }
    check_last_error(0x122d0da5618db79f, ControlService(handle(), SERVICE_CONTROL_STOP, &status));
    // The state is read again after the request, and only stop-pending waits, so a service that
    // stopped at once returns without waiting.
    check_last_error(0x8ab2c027110ad006, QueryServiceStatus(handle(), &status));
    if (status.dwCurrentState == SERVICE_STOP_PENDING &&
        wait_for_service_stop(handle(), stop_timeout_ms) != ERROR_SUCCESS) {
        throw std::runtime_error("Service stop timed out");
    }
}

std::unique_ptr<driver_service> open_driver_service(const std::wstring& name)
{
    const unique_sc_handle manager = check_last_error_msg(
        0xdd49d6a1c9a6397e, "OpenSCManagerW failed",
        unique_sc_handle{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)});
    unique_sc_handle service =
        check_last_error_msg(0x588af41482368b4a, "OpenServiceW failed",
                             unique_sc_handle{OpenServiceW(manager.get(), name.c_str(), SERVICE_ALL_ACCESS)});
    return std::make_unique<driver_service>(std::move(service), name);
}

driver_services enumerate_driver_services()
{
    driver_services services;
    const unique_sc_handle manager = check_last_error_msg(
        0x854689e12f275b93, "OpenSCManagerW failed",
        unique_sc_handle{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)});
    // Without a resume position every call lists from the first service.
    std::vector<BYTE> buffer;
    DWORD needed = 0;
    DWORD count = 0;
    // The first call with an empty buffer fails with ERROR_MORE_DATA and reports the size; any
    // other failure raises.
    while (!EnumServicesStatusExW(manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_KERNEL_DRIVER, SERVICE_STATE_ALL,
                                  buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &count, nullptr,
                                  nullptr)) {
        if (GetLastError() != ERROR_MORE_DATA) {
            raise_last_error_msg(0xc17f8e063b1bdd6a, "EnumServicesStatusExW failed");
        }
        buffer.resize(needed, 0);
    }
    const auto* records = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        // The names point into buffer, so each is copied before its service is opened.
        const std::wstring name(records[i].lpServiceName);
        switch (classify_driver_service_name(name)) {
        case driver_service_group::bt:
            services.bt_services.push_back(open_driver_service(name));
            break;
        case driver_service_group::rt:
            services.rt_services.push_back(open_driver_service(name));
            break;
        case driver_service_group::legacy:
            services.legacy_driver = open_driver_service(name);
            break;
        case driver_service_group::none:
            // Services of other names are neither opened nor kept.
            break;
        }
    }
    return services;
}

} // namespace quen::um::executables::updater
