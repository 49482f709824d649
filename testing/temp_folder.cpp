#include "testing/temp_folder.hpp"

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
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace quen::um::executables::updater::test_support
