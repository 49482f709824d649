/*
 * Renders each byte of a digest as two lowercase hex digits, in order; bytes 0x0a, 0xff give
 * L"0aff".
 */
#include "update/request_identity.hpp"

#include <fmt/xchar.h>

namespace quen::um::executables::updater {

std::wstring to_hex(const digest& value)
{
    std::wstring text;
    text.reserve(value.size() * 2);
    for (const std::uint8_t byte : value) {
        fmt::format_to(std::back_inserter(text), L"{:02x}", static_cast<unsigned>(byte));
    }
    return text;
}

} // namespace quen::um::executables::updater
