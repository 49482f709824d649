#include "update/request_identity.hpp"

#include "branding/product_names.hpp"
#include "platform/unique_resource.hpp"

#include <windows.h>

namespace quen::um::executables::updater {

std::string get_registry_token()
{
    std::array<char, 65> buffer{};
    DWORD size = static_cast<DWORD>(buffer.size());
    unique_hkey key;
    // A key or value that cannot be read is an empty token, not an error.
    if (RegOpenKeyW(HKEY_LOCAL_MACHINE, platform_token_key_path, key.put()) != ERROR_SUCCESS) {
        return {};
    }
    if (RegGetValueA(key.get(), nullptr, "Token", RRF_RT_REG_SZ, nullptr, buffer.data(), &size) != ERROR_SUCCESS) {
        // A value too long for the buffer fails with ERROR_MORE_DATA and may
        // leave part of it behind; such a token counts as empty, like any
        // other failed read.
        return {};
    }
    buffer.back() = '\0';
    return std::string(buffer.data());
}

} // namespace quen::um::executables::updater
