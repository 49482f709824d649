#pragma once

#include "update/crc32c.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace quen::um::executables::updater {

// The CRC-32C of a whole file, read in blocks of the buffer's reserved
// capacity, which must be above 0 (else std::invalid_argument); the buffer's
// element count is ignored and it holds the last block afterwards (its count
// grows, within the capacity, only as far as the largest read). The method
// is chosen per block by CPUID. A file that cannot be opened gives 0, like an
// empty one; a read error ends the checksum at the bytes read until then.
std::uint32_t crc32c_file(const std::filesystem::path& path, std::vector<char>& buffer);

// The same with one method for every block, for comparing the methods.
std::uint32_t crc32c_file_with(const std::filesystem::path& path, std::vector<char>& buffer, crc32c_method method);

// The reads of both: `visit` sees each block read, the last one of 0 bytes
// or fewer than asked; nothing for a file that cannot be opened. Each read
// asks for at most the capacity, and no more than the rest of the file as
// it was when opened and one byte, which ends most files with one read.
void read_file_blocks(const std::filesystem::path& path, std::vector<char>& buffer,
                      const std::function<void(const char* data, std::size_t size)>& visit);

} // namespace quen::um::executables::updater
