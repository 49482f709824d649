/*
 * Checks the request identity helpers: hex formatting, the multi-part digest, session ids, the
 * boot-id hash, parsing of boot identifier text and reading the registry token. The boot-id test
 * starts two child processes. Each child writes its hash to its own file in a temporary folder,
 * and the parent compares both files with its own value. The registry tests delete the key tree
 * before and after each case, so every case starts with no key at all.
 */
#include "update/blake2b_digest.hpp"
#include "update/request_identity.hpp"

#include "platform/boot_identifier.hpp"
#include "platform/text_encoding.hpp"
#include "platform/unique_resource.hpp"
#include "testing/child_process.hpp"
#include "testing/file_bytes.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

namespace quen::um::executables::updater {
namespace {

using test_support::start_child;
using test_support::temp_folder;

// Holds only for exactly 64 characters, all from 0-9 and a-f. An upper-case digit or any other
// length fails.
bool is_lower_hex_digest(const std::string& text)
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

using test_support::file_bytes;

TEST(ToHex, WritesTwoLowerCaseDigitsPerByteWithLeadingZeros)
{
    digest value{};
    value[0] = 0x0F;
    value[1] = 0xFF;
    value[31] = 0xA0;
    // Byte 0x0F must come out as "0f", so a dropped leading zero would shorten the text and shift
    // every later digit.
    const std::wstring text = to_hex(value);
    EXPECT_EQ(text.size(), 64u);
    EXPECT_EQ(text.substr(0, 4), L"0fff");
    // The tail is bytes 30 and 31, 0x00 and 0xA0. The zero byte still gives two digits, "00",
    // ahead of "a0".
    EXPECT_EQ(text.substr(60), L"00a0");
}

TEST(Blake2bDigest, MatchesTheKnownDigestOfAbcAcrossParts)
{
    const std::string a = "a";
    const std::string bc = "bc";
    // The input arrives as two spans, "a" and "bc", while the expected digest is that of the
    // single text "abc". A match therefore shows the parts are hashed as one continuous input.
    EXPECT_EQ(to_hex(blake2b_digest({std::as_bytes(std::span(a)), std::as_bytes(std::span(bc))})),
              L"bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
}

TEST(SessionId, IsADigestInHexadecimalAndNewForEveryCall)
{
    const std::string first = make_session_id();
    const std::string second = make_session_id();
    EXPECT_TRUE(is_lower_hex_digest(first)) << first;
    EXPECT_TRUE(is_lower_hex_digest(second)) << second;
    EXPECT_NE(first, second);
}

TARVENDO_TEST_CHILD(boot_id_hash_child)
{
    // Binary mode keeps the bytes exactly as written, so the parent can compare the file contents
    // directly. The output path is the child's argument.
    std::ofstream(std::filesystem::path(child_argument), std::ios::binary) << get_boot_id_hash();
    return 0;
}

TEST(BootIdHash, IsTheSameInEveryProcessOfOneBoot)
{
    temp_folder folder;
    const auto first_path = folder.path() / "first";
    const auto second_path = folder.path() / "second";
    // An exit code of 0 shows the child got as far as writing its file.
    EXPECT_EQ(start_child(L"boot_id_hash_child", first_path.wstring()).wait(), 0u);
    EXPECT_EQ(start_child(L"boot_id_hash_child", second_path.wstring()).wait(), 0u);
    const std::string first = file_bytes(first_path);
    EXPECT_TRUE(is_lower_hex_digest(first)) << first;
    EXPECT_EQ(file_bytes(second_path), first);
    // The parent's own call must also match, so the value does not depend on which process asks.
    EXPECT_EQ(get_boot_id_hash(), first);
}

// Under Wine the value must come from the host's per-boot identifier, so that
// it changes with a restart of the machine and only then.
TEST(BootIdHash, FollowsTheHostBootIdentifierWhereTheSystemHasNone)
{
    // When this file is missing or empty, the helper returns an empty text, and the test is
    // skipped.
    const std::string host_text = file_bytes(L"Z:\\proc\\sys\\kernel\\random\\boot_id");
    if (host_text.empty()) {
        GTEST_SKIP() << "no host boot identifier: not running under Wine on Linux";
    }
    GUID host{};
    ASSERT_TRUE(parse_boot_identifier_text(host_text.data(), host_text.size(), host));
    // The expected value is built the same way from the 16 raw bytes of the parsed host
    // identifier: digest, hex, then narrowed to a plain string.
    EXPECT_EQ(get_boot_id_hash(), to_narrow_string(to_hex(blake2b_digest({std::as_bytes(std::span(&host, 1))}))));
}

TEST(BootIdentifierText, ReadsTheFieldsMostSignificantDigitFirst)
{
    // The mixed case in "45EF" and one trailing newline are both accepted; Data2 comes out as
    // 0x45ef.
    const std::string text = "0123abcd-45EF-6789-89ab-cdef01234567\n";
    GUID id{};
    ASSERT_TRUE(parse_boot_identifier_text(text.data(), text.size(), id));
    EXPECT_EQ(id.Data1, 0x0123abcdu);
    EXPECT_EQ(id.Data2, 0x45efu);
    EXPECT_EQ(id.Data3, 0x6789u);
    // The last two groups fill Data4 byte by byte, in text order.
    const unsigned char data4[] = {0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67};
    EXPECT_EQ(std::memcmp(id.Data4, data4, 8), 0);
}

TEST(BootIdentifierText, RefusesOtherForms)
{
    // Each must be refused: empty text, a last group one digit short, one digit too long, an
    // underscore for a hyphen, the non-hex 'g', and two trailing newlines.
    for (const std::string text : {"", "0123abcd-45ef-6789-89ab-cdef0123456", "0123abcd-45ef-6789-89ab-cdef012345678",
                                   "0123abcd_45ef-6789-89ab-cdef01234567", "0123abcg-45ef-6789-89ab-cdef01234567",
                                   "0123abcd-45ef-6789-89ab-cdef01234567\n\n"}) {
        GUID id{};
        EXPECT_FALSE(parse_boot_identifier_text(text.data(), text.size(), id)) << text;
    }
}

class RegistryToken : public testing::Test {
protected:
    static constexpr const wchar_t* key_path = L"SOFTWARE\\TarvendoGamingCenter";

    // Deleting in SetUp as well means a key left behind by an earlier run cannot leak into a case.
    // The result is ignored because the key is often absent.
    void SetUp() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_path); }
    void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_path); }

    static void store(DWORD type, const void* data, DWORD size)
    {
        ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key_path, L"Token", type, data, size), ERROR_SUCCESS);
    }
    static void store_text(const std::wstring& text)
    {
        // The size is in bytes and counts the terminating null; for "abc" it is (3 + 1) * 2 = 8.
        store(REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
};

TEST_F(RegistryToken, IsEmptyWithoutTheKeyOrTheValue)
{
    // The token is checked first with no key at all, then with the key present but no Token value.
    EXPECT_EQ(get_registry_token(), "");
    unique_hkey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(get_registry_token(), "");
}

TEST_F(RegistryToken, IsEmptyForAValueThatIsNotAString)
{
    const DWORD number = 7;
    store(REG_DWORD, &number, sizeof number);
    EXPECT_EQ(get_registry_token(), "");
}

TEST_F(RegistryToken, ReadsUpToSixtyFourCharactersWhole)
{
    store_text(L"abc");
    EXPECT_EQ(get_registry_token(), "abc");
    const std::wstring longest(64, L'x');
    store_text(longest);
    // Exactly 64 characters is the largest accepted value, and it comes back complete.
    EXPECT_EQ(get_registry_token(), std::string(64, 'x'));
}

TEST_F(RegistryToken, IsEmptyWhenTheValueDoesNotFit)
{
    // 63 + 2 = 65 characters is one past the limit, and the result is empty rather than cut short.
    store_text(std::wstring(63, L'y') + L"zz");
    EXPECT_EQ(get_registry_token(), "");
}

} // namespace
} // namespace quen::um::executables::updater
