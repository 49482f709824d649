#include "install/service_stop_wait.hpp"

#include <algorithm>

namespace quen::um::executables::updater {
namespace {

using wait_service_state_function = DWORD(WINAPI*)(SC_HANDLE, DWORD, DWORD, HANDLE);

constexpr DWORD poll_interval_ms = 100;

// Only recent systems export it, so a static import would end the process on
// the first call elsewhere.
wait_service_state_function resolve_wait_service_state()
{
    for (const wchar_t* module_name : {L"sechost.dll", L"advapi32.dll"}) {
        if (const HMODULE module = GetModuleHandleW(module_name)) {
            if (const FARPROC function = GetProcAddress(module, "WaitServiceState")) {
                return reinterpret_cast<wait_service_state_function>(reinterpret_cast<void*>(function));
            }
        }
    }
    return nullptr;
}

} // namespace

DWORD poll_for_service_stop(SC_HANDLE service, std::uint32_t timeout_ms)
{
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service, &status)) {
            return GetLastError();
        }
        if (status.dwCurrentState == SERVICE_STOPPED) {
            return ERROR_SUCCESS;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            SetLastError(ERROR_TIMEOUT);
            return ERROR_TIMEOUT;
        }
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(poll_interval_ms, deadline - now)));
    }
}

DWORD wait_for_service_stop(SC_HANDLE service, std::uint32_t timeout_ms)
{
    // A service already stopped needs no wait; Wine's WaitServiceState never
    // returns, not even for one.
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status)) {
        return GetLastError();
    }
    if (status.dwCurrentState == SERVICE_STOPPED) {
        return ERROR_SUCCESS;
    }
    static const auto wait_service_state = resolve_wait_service_state();
    if (wait_service_state == nullptr) {
        return poll_for_service_stop(service, timeout_ms);
    }
    // The call gives ERROR_SUCCESS once the service has reached the state and
    // an error code otherwise.
    const DWORD result = wait_service_state(service, SERVICE_NOTIFY_STOPPED, timeout_ms, nullptr);
    if (result != ERROR_SUCCESS) {
        SetLastError(result);
    }
    return result;
}

} // namespace quen::um::executables::updater
