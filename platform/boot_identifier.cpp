#include "platform/boot_identifier.hpp"

#include "platform/raise.hpp"
#include "platform/unique_resource.hpp"

#include <winternl.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace quen::um::executables::updater {
namespace {

constexpr ULONG system_boot_environment_information = 90;
constexpr NTSTATUS status_invalid_info_class = static_cast<NTSTATUS>(0xC0000003);
constexpr DWORD error_invalid_data = 13;

// Linux publishes a random identifier per boot; Wine maps the host's root
// folder to Z:. Unlike the boot time that Wine reports (recomputed on every
// run) or the machine GUID (the same across restarts), it changes exactly
// when the machine restarts.
constexpr wchar_t host_boot_id_path[] = L"Z:\\proc\\sys\\kernel\\random\\boot_id";

int hex_value(char c) noexcept
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

GUID host_boot_identifier()
{
    const unique_hfile file =
        check_last_error(0x9b17e61b11bc69a8,
                         unique_hfile{CreateFileW(host_boot_id_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)});
    std::array<char, 64> text{};
    DWORD read = 0;
    check_last_error(0x8373cd11dc6b2952,
                     ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr));
    GUID result{};
    if (!parse_boot_identifier_text(text.data(), read, result)) {
        raise_win32(0x632f6433c6f7b7c8, error_invalid_data);
    }
    return result;
}

} // namespace

bool parse_boot_identifier_text(const char* text, std::size_t size, GUID& result) noexcept
{
    constexpr std::size_t length = 36;
    if (size == length + 1 && text[length] == '\n') {
        size = length;
    }
    if (size != length) {
        return false;
    }
    std::array<std::uint8_t, 16> bytes{};
    std::size_t digit = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') {
                return false;
            }
            continue;
        }
        const int value = hex_value(text[i]);
        if (value < 0) {
            return false;
        }
        bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] << 4 | value);
        ++digit;
    }
    // The text gives the fields most significant digit first, as a GUID's
    // text form does.
    result.Data1 = static_cast<unsigned long>(bytes[0]) << 24 | static_cast<unsigned long>(bytes[1]) << 16 |
        static_cast<unsigned long>(bytes[2]) << 8 | bytes[3];
    result.Data2 = static_cast<unsigned short>(bytes[4] << 8 | bytes[5]);
    result.Data3 = static_cast<unsigned short>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) {
        result.Data4[i] = bytes[8 + i];
    }
    return true;
}

GUID boot_identifier()
{
    // The boot environment information begins with the boot identifier; the
    // firmware type and boot flags after it are not needed.
    std::array<std::uint8_t, 32> information{};
    ULONG returned = 0;
    const NTSTATUS status =
        NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(system_boot_environment_information),
                                 information.data(), static_cast<ULONG>(information.size()), &returned);
    if (status == status_invalid_info_class) {
        return host_boot_identifier();
    }
    if (status < 0) {
        raise_ntstatus(0xd67b2236ac57dd7a, status);
    }
    GUID result;
    std::memcpy(&result, information.data(), sizeof result);
    return result;
}

} // namespace quen::um::executables::updater
