#pragma once
// What tests plant in files and read back from them, byte for byte.

#include <filesystem>
#include <string>
#include <string_view>

namespace quen::um::executables::updater::test_support {

// The file's bytes; empty when it cannot be opened, so a test that waits for
// a file another process writes sees nothing until it is there.
std::string file_bytes(const std::filesystem::path& path);

// Replaces the file with the bytes, creating the folders on the way; raises
// when the file cannot be written, so a test never goes on with a planted
// file missing. Gives the path back for use in the same expression.
std::filesystem::path write_bytes(const std::filesystem::path& path, std::string_view bytes);

} // namespace quen::um::executables::updater::test_support
