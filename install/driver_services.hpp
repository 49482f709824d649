#pragma once
// The platform's kernel-driver services, found by name in the service
// control manager. Other components install them; this program only stops and
// removes them at uninstall.

#include "platform/unique_resource.hpp"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace quen::um::executables::updater {

// Matched against the whole name, case-sensitively. Group 1 is what follows
// "tarvendo-"; "[\d+]?" admits at most one character.
extern const std::wregex service_name_pattern;
extern const std::wregex legacy_driver_pattern;

enum class driver_service_group { none, bt, rt, legacy };

// Which list a kernel-driver service of this name belongs to.
driver_service_group classify_driver_service_name(const std::wstring& name);

// One open service; closes its handle when destroyed.
class driver_service {
public:
    driver_service(unique_sc_handle handle, std::wstring name) noexcept
        : handle_(std::move(handle)), name_(std::move(name))
    {
    }
    driver_service(const driver_service&) = delete;
    driver_service& operator=(const driver_service&) = delete;

    SC_HANDLE handle() const noexcept { return handle_.get(); }
    const std::wstring& name() const noexcept { return name_; }

    // The configured path, exactly as the service manager holds it.
    std::wstring binary_path() const;
    // Asks a running service to stop; waits up to `stop_timeout_ms` while it
    // reports stop-pending and raises "Service stop timed out" when it does not
    // get there. A stopped service gets a warning line and no request.
    void stop(std::uint32_t stop_timeout_ms) const;

private:
    unique_sc_handle handle_;
    std::wstring name_;
};

using driver_service_list = std::vector<std::unique_ptr<driver_service>>;

struct driver_services {
    driver_services() = default;
    driver_services(driver_services&&) noexcept = default;
    driver_services& operator=(driver_services&&) noexcept = default;
    // The legacy driver first, then each list from first to last.
    ~driver_services();

    driver_service_list bt_services;
    driver_service_list rt_services;
    std::unique_ptr<driver_service> legacy_driver;
};

// Every kernel-driver service whose name belongs to the platform, opened.
// One that cannot be opened ends the whole enumeration with its error.
driver_services enumerate_driver_services();

std::unique_ptr<driver_service> open_driver_service(const std::wstring& name);

} // namespace quen::um::executables::updater
