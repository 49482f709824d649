#pragma once
// Just enough of the minidump format for tests to see what a dump holds.

#include <cstdint>
#include <optional>
#include <string>

namespace quen::um::executables::updater::test_support {

struct dumped_exception {
    std::uint32_t thread_id;
    std::uint32_t code;
};

// The exception stream of a minidump; none when the bytes are no minidump or
// hold no exception.
std::optional<dumped_exception> read_dumped_exception(const std::string& dump);

} // namespace quen::um::executables::updater::test_support
