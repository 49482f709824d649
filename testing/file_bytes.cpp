/*
 * Reads and writes whole files as raw bytes for tests.
 */
#include "testing/file_bytes.hpp"

#include "platform/text_encoding.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quen::um::executables::updater::test_support {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path write_bytes(const fs::path& path, std::string_view bytes)
{
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, so a failure while flushing on close also raises.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + to_utf8(path.native()));
    }
    return path;
}

} // namespace quen::um::executables::updater::test_support
