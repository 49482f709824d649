#pragma once

#include "update/crc32c.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace quen::um::executables::updater {

// The CRC-32C of a whole file, read in blocks of the buffer's reserved
// capacity, which must be above 0 (else std::invalid_argument); the buffer's
// element count is ignored and it holds the last block afterwards. The method
// is chosen per block by CPUID. A file that cannot be opened gives 0, like an
// empty one; a read error ends the checksum at the bytes read until then.
std::uint32_t crc32c_file(const std::filesystem::path& path, std::vector<char>& buffer);

// The same with one method for every block, for comparing the methods.
std::uint32_t crc32c_file_with(const std::filesystem::path& path, std::vector<char>& buffer, crc32c_method method);

} // namespace quen::um::executables::updater
