#pragma once
// The benchmark's yardstick: the least a Windows program can do with the
// update reply under the same Wine and libcurl. It posts the request, reads
// the TAR as it arrives and writes each regular file with plain CreateFileW
// and WriteFile calls: no transaction, staging, checksum or progress, and a
// flush of each file only when asked for (the least that a writer who
// promises durability must do). What the updater takes beyond it is the
// updater's own cost.

#include <cstddef>
#include <filesystem>
#include <string>

namespace quen::um::executables::updater {

struct plain_download_result {
    bool ok = false;
    std::uint64_t files = 0;
    std::uint64_t write_calls = 0;
};

// `receive_buffer` is libcurl's receive buffer (0: its default). Every piece
// that libcurl hands over is written at once unless `write_block` is given;
// then the data of an entry is gathered into writes of that size. With
// `flush`, each file is flushed (FlushFileBuffers) before it is closed.
plain_download_result plain_tar_download(const std::string& url, const std::filesystem::path& folder,
                                         long receive_buffer, std::size_t write_block = 0, bool flush = false);

} // namespace quen::um::executables::updater
