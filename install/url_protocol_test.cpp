/*
 * Checks that registering the URL protocol twice leaves the values of one registration, with their
 * type and their size in bytes. The fixture deletes the scheme's whole tree under
 * HKEY_CLASSES_ROOT before and after the test, so each run starts with no key and leaves none.
 * read_value reads each value back by key and value name, and records the status as a test
 * failure.
 */
#include "install/url_protocol.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace quen::um::executables::updater {
namespace {

struct string_value {
    std::wstring data;
    DWORD type = REG_NONE;
    DWORD size = 0;
};

string_value read_value(const wchar_t* key, const wchar_t* name)
{
    string_value value;
    // The buffer holds 512 wide characters, so the size passed in is 1024 bytes. On return the
    // call sets it to the bytes actually stored.
    wchar_t buffer[512]{};
    value.size = sizeof(buffer);
    const LSTATUS status =
        RegGetValueW(HKEY_CLASSES_ROOT, key, name, RRF_RT_ANY | RRF_NOEXPAND, &value.type, buffer, &value.size);
    EXPECT_EQ(status, ERROR_SUCCESS) << "reading " << (name ? name : L"(default)");
    value.data = buffer;
    return value;
}

class UrlProtocol : public testing::Test {
protected:
    void SetUp() override { RegDeleteTreeW(HKEY_CLASSES_ROOT, L"tarvendo"); }
    void TearDown() override { RegDeleteTreeW(HKEY_CLASSES_ROOT, L"tarvendo"); }
};

TEST_F(UrlProtocol, RegisteredTwiceWithTheSameValues)
{
    const std::wstring folder = L"C:\\Users\\Some One\\AppData\\Local\\Tarvendo";
    register_url_protocol(folder);
    register_url_protocol(folder);

    const auto name = read_value(L"tarvendo", nullptr);
    EXPECT_EQ(name.data, L"URL:tarvendo");
    EXPECT_EQ(name.type, static_cast<DWORD>(REG_SZ));
    // "URL:tarvendo" is 12 characters plus the terminating null, that is 13 wide characters of 2
    // bytes each, or 26 bytes.
    EXPECT_EQ(name.size, 26u);
    const auto marker = read_value(L"tarvendo", L"URL Protocol");
    EXPECT_EQ(marker.data, L"");
    EXPECT_EQ(marker.type, static_cast<DWORD>(REG_SZ));
    // An empty string is stored as its terminator alone: 2 bytes.
    EXPECT_EQ(marker.size, 2u);

    const std::wstring expected = L"\"C:\\Users\\Some One\\AppData\\Local\\Tarvendo\\tarvendo-updater.exe\" -u \"%1\"";
    const auto command = read_value(L"tarvendo\\shell\\open\\command", nullptr);
    EXPECT_EQ(command.data, expected);
    EXPECT_EQ(command.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(command.size, (expected.size() + 1) * sizeof(wchar_t));
}

} // namespace
} // namespace quen::um::executables::updater
