// The version resource and the manifest are generated from the branding
// header; every program of the build carries them, this test program too.
#include "branding/product_names.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace quen::um::executables::updater {
namespace {

// Reads this test program's own version resource; failures are recorded as non-fatal, so an empty
// or partial block can still come back.
std::vector<std::byte> own_version_block()
{
    wchar_t image[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, image, MAX_PATH);
    EXPECT_GT(length, 0u);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(image, &ignored);
    EXPECT_GT(size, 0u) << GetLastError();
    std::vector<std::byte> block(size);
    EXPECT_TRUE(GetFileVersionInfoW(image, 0, size, block.data())) << GetLastError();
    return block;
}

// Looks a name up in the 040904B0 string table of the block; an absent entry gives "<missing>", so
// the failing comparison shows which name had no value.
std::wstring version_text(std::vector<std::byte>& block, const wchar_t* name)
{
    const std::wstring query = std::wstring{L"\\StringFileInfo\\040904B0\\"} + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || value == nullptr) {
        return L"<missing>";
    }
    // The pointer refers into block, so block must outlive it; the returned wstring copies the
    // text.
    return static_cast<const wchar_t*>(value);
}

TEST(VersionResource, NamesComeFromTheBranding)
{
    auto block = own_version_block();
    const std::wstring image = updater_image_name;
    EXPECT_EQ(version_text(block, L"ProductName"), product_display_name);
    EXPECT_EQ(version_text(block, L"FileDescription"), product_display_name);
    EXPECT_EQ(version_text(block, L"OriginalFilename"), image);
    // InternalName is the image name without its last extension: "x.exe" gives "x", because rfind
    // finds the final dot.
    EXPECT_EQ(version_text(block, L"InternalName"), image.substr(0, image.rfind(L'.')));
}

} // namespace
} // namespace quen::um::executables::updater
