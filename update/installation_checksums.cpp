#include "update/installation_checksums.hpp"

#include "platform/folder_entries.hpp"
#include "update/crc32c_file.hpp"

#include <cstdint>
#include <system_error>
#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

// One block holds most installed files whole, so each is read with one call.
constexpr std::size_t checksum_block_size = 104'857'600;

} // namespace

void add_installation_checksums(const fs::path& folder, nlohmann::json& body, const progress_callback& progress)
{
    std::uint64_t entries = 0;
    for_each_folder_entry(folder, [&entries](const fs::path&) { ++entries; });
    progress(verifying, 0, entries);

    std::vector<char> buffer;
    buffer.reserve(checksum_block_size);
    std::uint64_t hashed = 0;
    for_each_folder_entry(folder, [&](const fs::path& entry) {
        std::error_code ec;
        const fs::file_status status = fs::status(entry, ec);
        // An entry that vanished or cannot be typed is simply not a regular file.
        if (ec && status.type() != fs::file_type::not_found && status.type() != fs::file_type::unknown) {
            throw fs::filesystem_error("directory_entry::status", entry, ec);
        }
        if (status.type() != fs::file_type::regular) {
            return;
        }
        body["f"].push_back(crc32c_file(entry, buffer));
        ++hashed;
        progress(verifying, hashed, entries);
    });
}

} // namespace quen::um::executables::updater
