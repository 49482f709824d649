/*
 * Reads and sets a file's permission bits by running the host's stat and chmod through
 * run_host_program. A read goes through a file in the temporary folder, named by process id and a
 * counter, that is read back and removed. Either function raises on a nonzero status.
 */
#include "testing/install/host_file_mode.hpp"

#include "testing/file_bytes.hpp"
#include "testing/host_programs.hpp"
#include "testing/unix_program.hpp"

#include <windows.h>

#include <atomic>
#include <stdexcept>

namespace quen::um::executables::updater::test_support {
namespace {

// With the process id in the name, each read in any thread or process gets an output file of its
// own.
std::atomic<unsigned> modes_read{0};

} // namespace

std::string host_file_mode(const std::filesystem::path& path)
{
    const std::filesystem::path out = std::filesystem::temp_directory_path() /
                                      ("tarvendo-host-mode-" + std::to_string(GetCurrentProcessId()) + "-" +
                                       std::to_string(++modes_read));
    // Written whole under another name first, as the status of the run is.
    const int status = run_host_program(
        "/bin/sh", {"-c", "stat -c %a \"$1\" >\"$2.part\" && mv \"$2.part\" \"$2\"", "sh", unix_path(path),
                    unix_path(out)});
    std::string mode = file_bytes(out);
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
    // stat ends its line with a newline, so its output "600" plus newline comes back as "600".
    while (!mode.empty() && (mode.back() == '\n' || mode.back() == '\r')) {
        mode.pop_back();
    }
    if (status != 0 || mode.empty()) {
        throw std::runtime_error("stat gave no mode (status " + std::to_string(status) + ")");
    }
    return mode;
}

void set_host_file_mode(const std::filesystem::path& path, const std::string& mode)
{
    const int status = run_host_program("/bin/chmod", {mode, unix_path(path)});
    if (status != 0) {
        throw std::runtime_error("chmod failed (status " + std::to_string(status) + ")");
    }
}

} // namespace quen::um::executables::updater::test_support
