#include "update/crc32c_file.hpp"

#include <fstream>
#include <stdexcept>

namespace quen::um::executables::updater {
namespace {

template <typename ChooseMethod>
std::uint32_t checksum_blocks(const std::filesystem::path& path, std::vector<char>& buffer, ChooseMethod choose)
{
    // Reads of zero bytes never reach the end of the file.
    if (buffer.capacity() == 0) {
        throw std::invalid_argument("crc32c_file");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        return 0;
    }
    // Reading into the reserved storage needs it to hold elements. Growing
    // within the capacity never reallocates, and the caller reuses one buffer
    // for every file, so the fill happens once per buffer.
    if (buffer.size() != buffer.capacity()) {
        buffer.resize(buffer.capacity());
    }
    std::uint32_t crc = 0;
    for (;;) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto count = static_cast<std::size_t>(file.gcount());
        crc = crc32c_update(crc, buffer.data(), count, choose());
        if (!file) {
            break;
        }
    }
    return crc;
}

} // namespace

std::uint32_t crc32c_file(const std::filesystem::path& path, std::vector<char>& buffer)
{
    return checksum_blocks(path, buffer, [] { return best_crc32c_method(); });
}

std::uint32_t crc32c_file_with(const std::filesystem::path& path, std::vector<char>& buffer, crc32c_method method)
{
    return checksum_blocks(path, buffer, [method] { return method; });
}

} // namespace quen::um::executables::updater
