#include "testing/file_size_limit.hpp"

#include "platform/text_encoding.hpp"
#include "testing/file_bytes.hpp"
#include "testing/temp_folder.hpp"
#include "testing/unix_program.hpp"

#include <stdexcept>
#include <string>

namespace quen::um::executables::updater::test_support {
namespace {

// The signal that the kernel sends with the refused write would end the
// process; ignored, the write fails instead, and an ignored signal stays
// ignored across exec. The exit code is written under another name first, so
// that the test never reads half of it.
constexpr const char* limited_run_script =
    "limit=$1; outcome=$2; shift 2; "
    "trap '' XFSZ; "
    "prlimit --fsize=\"$limit\" -- \"${TARVENDO_WINE:-wine}\" \"$@\"; "
    "echo $? > \"$outcome.tmp\" && mv \"$outcome.tmp\" \"$outcome\"";

} // namespace

int run_child_with_file_size_limit(const std::filesystem::path& image, const std::wstring& name,
                                   const std::wstring& argument, std::uint64_t limit_bytes,
                                   std::chrono::milliseconds timeout)
{
    const temp_folder folder;
    const std::filesystem::path outcome = folder.path() / L"exit-code";
    start_unix_program("/bin/sh", {"-c", limited_run_script, "sh", std::to_string(limit_bytes), unix_path(outcome),
                                   unix_path(image), "--tarvendo-test-child=" + to_utf8(name), to_utf8(argument)});
    if (!wait_for_file(outcome, timeout)) {
        throw std::runtime_error("the child " + to_utf8(name) + " under a file size limit did not end in time");
    }
    return std::stoi(file_bytes(outcome));
}

} // namespace quen::um::executables::updater::test_support
