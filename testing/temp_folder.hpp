#pragma once

#include <filesystem>

namespace quen::um::executables::updater::test_support {

// A fresh folder under the temporary folder, removed with everything in it
// when the scope ends.
class temp_folder {
public:
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// Points this process's TMP and TEMP at the folder, and with them the log
// file, the crash database and whatever else the product keeps in the
// temporary folder; children started afterwards inherit it.
void use_as_temporary_folder(const std::filesystem::path& folder);

// The log file of a process whose temporary folder is `folder`.
std::filesystem::path log_file_in(const std::filesystem::path& folder);

} // namespace quen::um::executables::updater::test_support
