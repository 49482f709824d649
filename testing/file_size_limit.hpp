#pragma once
// A full disk, for real and at a chosen size: the host's limit on the size of
// a file that a process writes (RLIMIT_FSIZE). A write that would take any
// file past the limit fails in the kernel (Wine reports ERROR_GEN_FAILURE), a
// short write first where it straddles it; reads and smaller files are not
// touched. Windows has no such limit, so the program runs through the host's
// shell, and the programs it starts inherit the limit.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quen::um::executables::updater::test_support {

// Runs `image` (this test program or a copy of it) in the child mode `name`
// with its argument under the limit, and gives its exit code as the host
// sees it: the low 8 bits. The child inherits the environment but not TMP and
// TEMP, which Wine takes from the registry for a program that the host
// starts. Raises when it has not ended within `timeout`.
int run_child_with_file_size_limit(const std::filesystem::path& image, const std::wstring& name,
                                   const std::wstring& argument, std::uint64_t limit_bytes,
                                   std::chrono::milliseconds timeout = std::chrono::minutes(2));

} // namespace quen::um::executables::updater::test_support
