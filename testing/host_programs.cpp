#include "testing/host_programs.hpp"

#include "testing/eventually.hpp"
#include "testing/unix_program.hpp"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace quen::um::executables::updater::test_support {
namespace {

std::atomic<unsigned> host_program_runs{0};

// $1 is the status file; the program and its arguments follow.
constexpr const char* status_script =
    "status=$1; shift; \"$@\" >/dev/null 2>&1; echo $? >\"$status.part\" && mv \"$status.part\" \"$status\"";

} // namespace

int run_host_program(const std::string& program, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds timeout)
{
    // In the prefix's own temporary folder: process ids repeat across the
    // Wine sessions that run at once on one machine.
    const std::filesystem::path status_file =
        std::filesystem::temp_directory_path() /
        ("tarvendo-host-program-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++host_program_runs));
    std::vector<std::string> command{"-c", status_script, "sh", unix_path(status_file), program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    start_unix_program("/bin/sh", command);

    std::error_code ec;
    if (!eventually([&] { return std::filesystem::exists(status_file, ec); }, timeout)) {
        throw std::runtime_error(program + " did not end in time");
    }
    int code = -1;
    std::ifstream(status_file) >> code;
    std::filesystem::remove(status_file, ec);
    return code;
}

} // namespace quen::um::executables::updater::test_support
