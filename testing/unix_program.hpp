#pragma once
// Host programs (python3, ln, openssl) that tests start from inside Wine.
// Wine starts them without a Windows process handle, so they report by the
// files they write, and a test waits for those.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quen::um::executables::updater::test_support {

// The host's path for a path in the prefix; raises when there is none.
std::string unix_path(const std::filesystem::path& path);

// Starts a host program, such as "/usr/bin/python3", with these arguments
// (each passed as one argument). Does not wait.
void start_unix_program(const std::string& program, const std::vector<std::string>& arguments);

// Waits until the file exists; false after the time-out.
bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds timeout);

// Waits until a host program has written either its result `done` or the
// reason `failed` (each written whole, under another name first). Gives the
// result's bytes; raises with the reason, or when neither came in time. `what`
// names the program's work in the message.
std::string wait_for_outcome(const std::filesystem::path& done, const std::filesystem::path& failed,
                             std::chrono::milliseconds timeout, const std::string& what);

// The host's python3, and the host path of one of the scripts in testing/
// that it runs ("update_server.py").
inline constexpr const char* host_python = "/usr/bin/python3";
std::string host_script(const std::string& name);

} // namespace quen::um::executables::updater::test_support
