#include "update/crc32c_file.hpp"

#include "platform/extended_length_path.hpp"
#include "platform/unique_resource.hpp"

#include <windows.h>

#include <algorithm>
#include <stdexcept>

namespace quen::um::executables::updater {
namespace {

// One read: from a file on disk the system returns fewer bytes than asked
// for only at its end, and none where the read fails.
std::size_t read_once(HANDLE file, char* data, std::size_t size)
{
    DWORD read = 0;
    if (!ReadFile(file, data, static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD)), &read, nullptr)) {
        return 0;
    }
    return read;
}

} // namespace

void read_file_blocks(const std::filesystem::path& path, std::vector<char>& buffer,
                      const std::function<void(const char* data, std::size_t size)>& visit)
{
    // Reads of zero bytes never reach the end of the file.
    if (buffer.capacity() == 0) {
        throw std::invalid_argument("crc32c_file");
    }
    // Shared as the runtime library's reading open shares a file.
    const unique_hfile file(CreateFileW(extended_length_path(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return;
    }
    // Under Wine a read costs in proportion to the length it asks for, not
    // to the bytes it returns: asking a 64 KiB file for a whole block of 100
    // MiB costs over a millisecond. So each read asks for what the file held
    // when it was opened, and one byte more, which finds its end in the same
    // call, up to a block; a file that grew meanwhile is read on in blocks.
    LARGE_INTEGER end{};
    // A file whose end does not show is read in whole blocks.
    const std::uint64_t size_at_open =
        GetFileSizeEx(file.get(), &end) && end.QuadPart > 0 ? static_cast<std::uint64_t>(end.QuadPart) : 0;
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
        const std::size_t count = read_once(file.get(), buffer.data(), request);
        visit(buffer.data(), count);
        taken += count;
        if (count < request) {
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
