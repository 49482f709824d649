#pragma once
// Programs of the host (the Unix side of Wine) that tests start for what
// Wine cannot do itself: immutable folders, a server.

#include "testing/child_process.hpp"
#include "testing/unix_program.hpp"

#include <filesystem>
#include <string>

namespace quen::um::executables::updater::test_support {

// Starts a host program (image as a Z:\ path) with narrow arguments. Wine
// does not always signal the end of such a process, so callers wait for its
// effect, not for the process.
child_process start_host_program(const std::wstring& image, const std::string& arguments);

} // namespace quen::um::executables::updater::test_support
