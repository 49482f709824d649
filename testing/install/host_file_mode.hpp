#pragma once
// A file's mode on the host, where Wine keeps what the file's access list
// grants: a list that the set-up gives a file shows there, since Wine keeps no
// file's list of its own. Only under Wine.

#include <filesystem>
#include <string>

namespace quen::um::executables::updater::test_support {

// The permission bits in octal, as the host's stat gives them ("600").
std::string host_file_mode(const std::filesystem::path& path);

// Sets the permission bits with the host's chmod ("600").
void set_host_file_mode(const std::filesystem::path& path, const std::string& mode);

} // namespace quen::um::executables::updater::test_support
