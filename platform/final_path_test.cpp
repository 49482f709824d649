#include "platform/final_path.hpp"

#include "platform/unique_resource.hpp"

#include "testing/file_bytes.hpp"
#include "testing/path_forms.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

bool same_text(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
        CSTR_EQUAL;
}

// Wine's own call gives up at about 264 characters; every length that the
// file system takes must give the whole path, by the file's own names also
// when it was opened by its short one.
TEST(FinalPath, IsTheWholeLongPathAtEveryLength)
{
    test_support::temp_folder temp;
    for (const std::size_t length : {120u, 250u, 270u, 300u, 700u}) {
        const fs::path folder = test_support::folder_of_length(temp.path() / std::to_wstring(length), length);
        const fs::path file = folder / L"tarvendo-updater.exe";
        test_support::write_bytes(file, "x");
        const fs::path short_path = test_support::short_path_of(file);
        ASSERT_NE(short_path.filename(), file.filename()) << length;
        const unique_hfile opened(CreateFileW(short_path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(opened) << length << ": " << GetLastError();
        const auto final_path = final_path_of(opened.get());
        ASSERT_TRUE(final_path.has_value()) << length << ": " << GetLastError();
        EXPECT_TRUE(same_text(*final_path, file.native())) << fs::path(*final_path).string();
        EXPECT_EQ(fs::path(*final_path).filename(), L"tarvendo-updater.exe") << length;
        EXPECT_TRUE(handle_names_path(opened.get(), file)) << length;
    }
}

} // namespace
} // namespace quen::um::executables::updater
