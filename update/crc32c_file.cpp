#include "update/crc32c_file.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace quen::um::executables::updater {

void read_file_blocks(const std::filesystem::path& path, std::vector<char>& buffer,
                      const std::function<void(const char* data, std::size_t size)>& visit)
{
    // Reads of zero bytes never reach the end of the file.
    if (buffer.capacity() == 0) {
        throw std::invalid_argument("crc32c_file");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        return;
    }
    // Under Wine a read costs in proportion to the length it asks for, not
    // to the bytes it returns: asking a 64 KiB file for a whole block of 100
    // MiB costs over a millisecond. So each read asks for what the file held
    // when it was opened, and one byte more, which finds its end in the same
    // call, up to a block; a file that grew meanwhile is read on in blocks.
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    // A file whose end does not show is read in whole blocks.
    file.clear();
    file.seekg(0, std::ios::beg);
    const std::uint64_t size_at_open = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    std::uint64_t taken = 0;
    for (;;) {
        const auto request = static_cast<std::size_t>(
            taken <= size_at_open ? std::min<std::uint64_t>(buffer.capacity(), size_at_open - taken + 1)
                                  : buffer.capacity());
        // Reading into the reserved storage needs it to hold elements. Growing
        // within the capacity never reallocates, and only as far as a read
        // needs, so a folder of small files never touches most of the block.
        if (buffer.size() < request) {
            buffer.resize(request);
        }
        file.read(buffer.data(), static_cast<std::streamsize>(request));
        const auto count = static_cast<std::size_t>(file.gcount());
        visit(buffer.data(), count);
        taken += count;
        if (!file) {
            break;
        }
    }
}

std::uint32_t crc32c_file(const std::filesystem::path& path, std::vector<char>& buffer)
{
    std::uint32_t crc = 0;
    // The method is chosen anew for every block.
    read_file_blocks(path, buffer, [&crc](const char* data, std::size_t size) {
        crc = crc32c_update(crc, data, size, best_crc32c_method());
    });
    return crc;
}

std::uint32_t crc32c_file_with(const std::filesystem::path& path, std::vector<char>& buffer, crc32c_method method)
{
    std::uint32_t crc = 0;
    read_file_blocks(path, buffer,
                     [&crc, method](const char* data, std::size_t size) { crc = crc32c_update(crc, data, size, method); });
    return crc;
}

} // namespace quen::um::executables::updater
