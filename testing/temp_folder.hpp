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

} // namespace quen::um::executables::updater::test_support
