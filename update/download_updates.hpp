#pragma once
// The update as one call: the installation folder's checksums go to the
// update server, and the files of its reply are written into the folder
// inside one transaction that is committed only after a complete transfer.

#include "update/progress.hpp"
#include "update/server_settings.hpp"

#include <string>

namespace quen::um::executables::updater {

// libcurl's receive buffer when the reply is not capped. Under Wine every
// receive call is costly: with libcurl's 16 KiB a GiB takes about 15 s on
// loopback, with 1 MiB under 3 s, the fastest of the sizes tried from
// 128 KiB up (update_benchmark.exe times them).
inline constexpr long update_receive_buffer_bytes = 1024 * 1024;

// Bit 0 of `throttle` caps the reply at 100000 bytes per second; the other
// bits are ignored. True when the transfer succeeded and at least one file of
// the reply was written completely. A failed transfer, an HTTP status of 400
// or more, a reply that ends before the end of its archive (an empty
// one included) and a failed commit are logged as
// "Failed to download updates: {}" and give false; every other error (file
// system, TAR reader, install hook, a missing installation folder, a commit of
// an earlier run that cannot be finished) leaves the call with nothing
// committed.
bool download_updates(const server_settings& settings, const std::string& session_id, int throttle,
                      progress_callback progress);

} // namespace quen::um::executables::updater
