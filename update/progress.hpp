#pragma once
// How an update reports its progress: one callable shared by the progress
// window and the silent background mode.

#include <cstdint>
#include <functional>

namespace quen::um::executables::updater {

// The values travel as a plain 32-bit integer through progress_callback.
enum update_status : std::int32_t {
    verifying = 0, // current: regular files hashed; total: entries in the installation folder
    updating = 1,  // current: reply bytes consumed; total: Content-Length, all bits set when unknown
    waiting = 2,   // current 1, total 2: the request is about to be sent
};

// (status, current, total). Calling an empty one raises std::bad_function_call.
using progress_callback = std::function<void(std::int32_t status, std::uint64_t current, std::uint64_t total)>;

} // namespace quen::um::executables::updater
