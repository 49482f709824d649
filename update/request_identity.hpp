#pragma once
// The three values by which an update request identifies itself, and the
// hexadecimal form of the two hashes.

#include <array>
#include <cstdint>
#include <string>

namespace quen::um::executables::updater {

using digest = std::array<std::uint8_t, 32>;

// 64 lower-case hexadecimal digits: the BLAKE2b digest of a random 32-bit
// number, new for every call.
std::string make_session_id();

// 64 lower-case hexadecimal digits: the BLAKE2b digest of the 16 bytes of the
// machine's boot identifier; the same within one boot. Raises ResultException
// when the boot identifier cannot be read.
std::string get_boot_id_hash();

// The platform's token, HKLM "SOFTWARE\TarvendoGamingCenter" "Token", in the
// ANSI code page, at most 64 bytes. Empty when it cannot be read; never raises
// for a registry failure.
std::string get_registry_token();

// Two lower-case digits per byte.
std::wstring to_hex(const digest& value);

} // namespace quen::um::executables::updater
