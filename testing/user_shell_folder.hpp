#pragma once
// The user's own shell folder settings (HKCU ...\Explorer\User Shell Folders),
// which any program of the user can rewrite, pointed elsewhere for one test.

#include <filesystem>
#include <optional>
#include <string>

namespace quen::um::executables::updater::test_support {

class redirected_shell_folder {
public:
    // Sets the value (as REG_EXPAND_SZ, as the shell writes it) to `folder`;
    // the value it had comes back when the scope ends.
    redirected_shell_folder(std::wstring value_name, const std::filesystem::path& folder);
    ~redirected_shell_folder();
    redirected_shell_folder(const redirected_shell_folder&) = delete;
    redirected_shell_folder& operator=(const redirected_shell_folder&) = delete;

private:
    std::wstring value_name_;
    std::optional<std::wstring> previous_;
};

// The profile of the user the tests run as, as the machine records it.
std::filesystem::path own_profile_folder();

} // namespace quen::um::executables::updater::test_support
