/*
 * Tests commit_secret_store against a key of each test's own under HKEY_LOCAL_MACHINE, deleted
 * before and after the test. A made secret must come back unchanged from read() and from a later
 * read_or_make(), with the key owned by the Administrators and open only to them and SYSTEM. A key
 * planted with a looser owner or list, or a value of the wrong size, is never trusted and gets a
 * fresh secret with the store's own security.
 */
#include "transaction/commit_record_secret.hpp"

#include "platform/unique_resource.hpp"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

namespace quen::um::executables::updater {
namespace {

constexpr REGSAM view = KEY_WOW64_64KEY;

class CommitRecordSecret : public testing::Test {
protected:
    // Deleting first removes what an interrupted earlier run may have left, so each test begins
    // with no key.
    void SetUp() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_path_.c_str()); }
    void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_path_.c_str()); }

    const std::wstring& key_path() const { return key_path_; }

    // The key as someone else would leave it, with a value in it. The list is
    // set after the key is made: Wine keeps another one than the one given
    // at the creation.
    void make_key_with(const wchar_t* security, const commit_secret& value) const
    {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(security, SDDL_REVISION_1, &descriptor,
                                                                         nullptr));
        const unique_hlocal owned(descriptor);
        unique_hkey key;
        // The key is made without security attributes; its owner and list come from
        // SetSecurityInfo below.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_SET_VALUE | WRITE_DAC | WRITE_OWNER | view, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.get(), L"Record key", 0, REG_BINARY, value.data(),
                                 static_cast<DWORD>(value.size())),
                  ERROR_SUCCESS);
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL dacl = nullptr;
        PSID owner = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
        ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
        // The planted key keeps the protection its SDDL asks for: "D:P" gives a protected list,
        // and anything else sets the list as unprotected.
        const SECURITY_INFORMATION protection = (control & SE_DACL_PROTECTED) != 0
            ? PROTECTED_DACL_SECURITY_INFORMATION
            : UNPROTECTED_DACL_SECURITY_INFORMATION;
        ASSERT_EQ(SetSecurityInfo(key.get(), SE_REGISTRY_KEY,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | protection, owner, nullptr,
                                  dacl, nullptr),
                  ERROR_SUCCESS);
        // This guards the test itself: a planted list that already reads like the store's own
        // would not exercise the rejection.
        ASSERT_NE(security_text(), L"O:BAD:(A;;KA;;;SY)(A;;KA;;;BA)");
    }

    // The key's list as the registry keeps it, in SDDL.
    std::wstring security_text() const
    {
        unique_hkey key;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path_.c_str(), 0, READ_CONTROL | view, key.put()),
                  ERROR_SUCCESS);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        EXPECT_EQ(GetSecurityInfo(key.get(), SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, nullptr, nullptr, &descriptor),
                  ERROR_SUCCESS);
        const unique_hlocal owned(descriptor);
        wchar_t* text = nullptr;
        EXPECT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr));
        const unique_hlocal owned_text(text);
        // An empty text stands in when the conversion gave nothing, so the comparison fails
        // instead of reading a null pointer.
        std::wstring sddl = text != nullptr ? text : L"";
        // Wine keeps no protection flag on a key's list; Windows does.
        if (const auto at = sddl.find(L"D:P"); at != std::wstring::npos) {
            // Erasing the 'P' after "D:" lets one expected text hold on both Windows and Wine.
            sddl.erase(at + 2, 1);
        }
        return sddl;
    }

private:
    // Each test gets its own subkey named after the test, so the tests of this fixture never share
    // a key.
    std::wstring key_path_ = [] {
        // The test names here are plain ASCII, so widening each char keeps the same text.
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        return L"SOFTWARE\\Tarvendo-Transaction-Test-Secret\\" + std::wstring(name.begin(), name.end());
    }();
};

TEST_F(CommitRecordSecret, IsMadeOnceAndReadBackByEveryLaterProcess)
{
    const commit_secret_store store(key_path());
    // On a missing key, read() gives none and does not make the key.
    EXPECT_FALSE(store.read());
    const auto made = store.read_or_make();
    ASSERT_TRUE(made) << GetLastError();
    EXPECT_NE(*made, commit_secret{});
    EXPECT_EQ(store.read(), made);
    // A second read_or_make finds the key standing as made and returns the same secret, not a new
    // one.
    EXPECT_EQ(store.read_or_make(), made);
    // Owned by the Administrators, and only they and SYSTEM are let in.
    EXPECT_EQ(security_text(), L"O:BAD:(A;;KA;;;SY)(A;;KA;;;BA)");
}

// A key that someone else could have read or written proves nothing: its
// value is never taken, and the next secret is new and kept as it should be.
TEST_F(CommitRecordSecret, AKeyThatOthersCouldReachIsNoSecret)
{
    const commit_secret planted{42};
    // The four planted lists are an extra grant to Everyone (WD), an unprotected list with read
    // for Users (BU), Everyone as owner, and read for Users with no entry for the Administrators.
    // Each one lets someone other than SYSTEM or the Administrators reach the key.
    for (const wchar_t* security : {L"O:BAD:P(A;;KA;;;SY)(A;;KA;;;BA)(A;;KA;;;WD)",
                                    L"O:BAD:(A;;KA;;;SY)(A;;KA;;;BA)(A;;KR;;;BU)", L"O:WDD:P(A;;KA;;;SY)(A;;KA;;;BA)",
                                    L"O:BAD:P(A;;KA;;;SY)(A;;KR;;;BU)"}) {
        SCOPED_TRACE(testing::Message() << std::string(security, security + wcslen(security)));
        // Each round starts with no key, so the planted list is the only one the key has.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_path().c_str());
        make_key_with(security, planted);
        const commit_secret_store store(key_path());
        EXPECT_FALSE(store.read());
        const auto made = store.read_or_make();
        ASSERT_TRUE(made) << GetLastError();
        // The new random secret must not be the planted value.
        EXPECT_NE(*made, planted);
        EXPECT_EQ(store.read(), made);
        // Whatever was planted, the key's list is reset to the store's own.
        EXPECT_EQ(security_text(), L"O:BAD:(A;;KA;;;SY)(A;;KA;;;BA)");
    }
}

// A value of another size or type is no secret either.
TEST_F(CommitRecordSecret, AValueOfAnotherShapeIsReplaced)
{
    const commit_secret_store store(key_path());
    ASSERT_TRUE(store.read_or_make());
    unique_hkey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path().c_str(), 0, KEY_SET_VALUE | view, key.put()),
              ERROR_SUCCESS);
    // Four bytes, against the 32 that a commit_secret holds.
    const BYTE short_value[4] = {1, 2, 3, 4};
    ASSERT_EQ(RegSetValueExW(key.get(), L"Record key", 0, REG_BINARY, short_value, sizeof(short_value)),
              ERROR_SUCCESS);
    // read() refuses the value for its size, even though the key's list still stands as made.
    EXPECT_FALSE(store.read());
    const auto made = store.read_or_make();
    ASSERT_TRUE(made);
    // The replacement is kept: read() now gives the secret just made.
    EXPECT_EQ(store.read(), made);
}

} // namespace
} // namespace quen::um::executables::updater
