#include "testing/path_forms.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace quen::um::executables::updater::test_support {

std::filesystem::path short_path_of(const std::filesystem::path& path)
{
    std::vector<wchar_t> buffer(path.native().size() + 1);
    for (;;) {
        // Wine gives the length but also sets 234 beyond MAX_PATH: only the length counts.
        const DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            ADD_FAILURE() << "no short name for " << path << ": " << GetLastError();
            return path;
        }
        if (length < buffer.size()) {
            return std::filesystem::path(std::wstring(buffer.data(), length));
        }
        buffer.resize(length + 1);
    }
}

std::string short_name_of(const std::filesystem::path& path)
{
    return short_path_of(path).filename().string();
}

std::filesystem::path folder_of_length(const std::filesystem::path& base, std::size_t length)
{
    std::wstring text = base.native();
    EXPECT_LT(text.size() + 1, length) << "the base is already that long";
    for (wchar_t letter = L'a'; text.size() + 1 < length; ++letter) {
        const std::size_t left = length - text.size() - 1;
        // A last part of at least two characters, so that no part is cut to nothing.
        const std::size_t part = left <= 50 ? left : (left - 50 < 2 ? 40 : 50);
        text += L'\\';
        text += std::wstring(part, letter);
    }
    std::filesystem::create_directories(text);
    EXPECT_EQ(text.size(), length);
    return text;
}

} // namespace quen::um::executables::updater::test_support
