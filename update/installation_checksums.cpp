#include "update/installation_checksums.hpp"

#include "platform/entry_attributes.hpp"
#include "platform/folder_entries.hpp"
#include "update/crc32c_file.hpp"

#include <cstdint>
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
        // An entry that vanished is simply not a regular file.
        const auto attributes = attributes_of_listed_entry(entry);
        if (!attributes || attributes->is_folder()) {
            return;
        }
        body["f"].push_back(crc32c_file(entry, buffer));
        ++hashed;
        progress(verifying, hashed, entries);
    });
}

} // namespace quen::um::executables::updater
