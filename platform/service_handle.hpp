#pragma once

#include "platform/unique_resource.hpp"

#include <windows.h>

#include <winsvc.h>

namespace quen::um::executables::updater {

struct service_handle_traits {
    using pointer = SC_HANDLE;
    static pointer invalid() noexcept { return nullptr; }
    static bool is_valid(pointer h) noexcept { return h != nullptr; }
    static void close(pointer h) noexcept { CloseServiceHandle(h); }
};

// A service or a connection to the service control manager.
using unique_service_handle = unique_resource<service_handle_traits>;

} // namespace quen::um::executables::updater
