#pragma once
// What a crashing client leaves for its handler to read out of the client's
// memory: the crashing thread and its exception pointers, both as seen in the
// client's own address space.

#include <cstdint>

namespace quen::um::executables::updater::crash_reporting {

struct crash_request {
    std::uint32_t thread_id;
    std::uint32_t reserved;
    std::uint64_t exception_pointers;
};

} // namespace quen::um::executables::updater::crash_reporting
