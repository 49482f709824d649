#include "testing/temp_folder.hpp"

#include "platform/remove_tree.hpp"

#include <windows.h>

#include <atomic>
#include <string>

namespace quen::um::executables::updater::test_support {

temp_folder::temp_folder()
{
    static std::atomic<unsigned> counter{0};
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / (L"tarvendo-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(++counter));
        if (std::filesystem::create_directory(candidate)) {
            path_ = std::move(candidate);
            return;
        }
    }
}

temp_folder::~temp_folder()
{
    // Never through a link a test left inside, whose target is not ours.
    try {
        remove_tree(path_);
    } catch (const std::exception&) {
        // A test that still holds a file open leaves it behind; the prefix goes with the run.
    }
}

void use_as_temporary_folder(const std::filesystem::path& folder)
{
    SetEnvironmentVariableW(L"TMP", folder.c_str());
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
}

std::filesystem::path log_file_in(const std::filesystem::path& folder)
{
    return folder / L"Tarvendo" / L"logs" / L"tarvendo-anti-cheat.txt";
}

} // namespace quen::um::executables::updater::test_support
