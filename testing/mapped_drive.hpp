#pragma once
// A drive letter of the run's prefix that names a folder of the test's
// choosing, as a mapped drive or a second disk would on a user's machine.

#include <filesystem>

namespace quen::um::executables::updater::test_support {

class mapped_drive {
public:
    // Maps the first free letter from R: to Y: to `target` (which must exist)
    // through the prefix's dosdevices, with the host's ln; the letter goes
    // when the scope ends. Only under Wine.
    explicit mapped_drive(const std::filesystem::path& target);
    ~mapped_drive();
    mapped_drive(const mapped_drive&) = delete;
    mapped_drive& operator=(const mapped_drive&) = delete;

    // "Y:\".
    const std::filesystem::path& root() const noexcept { return root_; }

private:
    std::string link_;
    std::filesystem::path root_;
};

} // namespace quen::um::executables::updater::test_support
