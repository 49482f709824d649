/*
 * Builds a ustar entry: a 512-byte header with the name, octal size and type '0', then the data,
 * then zero padding to a whole block.
 */
#include "testing/tar_blocks.hpp"

#include <cstdio>
#include <cstring>

namespace quen::um::executables::updater::test_support {

std::string tar_entry(std::string_view name, std::string_view data)
{
    std::string header(512, '\0');
    // Names longer than 100 bytes are cut to 100.
    std::memcpy(header.data(), name.data(), name.size() < 100 ? name.size() : 100);
    char size[12];
    std::snprintf(size, sizeof size, "%011llo", static_cast<unsigned long long>(data.size()));
    std::memcpy(header.data() + 124, size, 11);
    std::memcpy(header.data() + 257, "ustar", 5);
    header[156] = '0';
    std::string entry = header + std::string(data);
    // 600 bytes of data get (512 - 88) % 512 = 424 zero bytes; 512 bytes get none.
    entry.append((512 - data.size() % 512) % 512, '\0');
    return entry;
}

std::string tar_end()
{
    return std::string(512, '\0');
}

} // namespace quen::um::executables::updater::test_support
