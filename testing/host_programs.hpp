#pragma once
// Programs of the host (the Unix side of Wine) that tests run to their end
// for what Wine cannot do itself: immutable folders, links, pointer input.

#include <chrono>
#include <string>
#include <vector>

namespace quen::um::executables::updater::test_support {

// Runs a host program, such as "/usr/bin/chattr", with these arguments (each
// passed as one argument) and gives its exit status once it has ended. Wine
// hands out no process handle for a host program, so a shell around it
// leaves the status in a file, written whole under another name first, and
// this waits for that file. Raises when no status comes in time.
int run_host_program(const std::string& program, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

} // namespace quen::um::executables::updater::test_support
