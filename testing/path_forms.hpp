#pragma once
// Other spellings of a path than the one a test made it with: the 8.3 short
// name the file system hands out, and folders deep enough to pass MAX_PATH.

#include <cstddef>
#include <filesystem>

namespace quen::um::executables::updater::test_support {

// The path's short form as the file system gives it (Wine hashes long names,
// `tarvendo-updater.exe` becomes `TARV~ACB.EXE`). Fails the test when there
// is none.
std::filesystem::path short_path_of(const std::filesystem::path& path);

// The last component of short_path_of(path).
std::string short_name_of(const std::filesystem::path& path);

// Makes a folder below `base` whose full path is `length` characters long
// (and the folders on the way), and gives its path.
std::filesystem::path folder_of_length(const std::filesystem::path& base, std::size_t length);

} // namespace quen::um::executables::updater::test_support
