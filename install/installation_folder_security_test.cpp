#include "install/installation_folder_security.hpp"

#include "platform/result_exception.hpp"
#include "testing/host_link.hpp"
#include "testing/temp_folder.hpp"

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <fstream>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

struct expected_entry {
    const wchar_t* sid;
    ACCESS_MASK mask;
};

// Wine keeps no access list on a folder, so the list is checked as built.
TEST(InstallationFolderSecurity, ListHoldsExactlyTheTwoInheritedEntriesInOrder)
{
    const auto dacl = build_installation_folder_dacl();
    const auto* acl = static_cast<ACL*>(dacl.get());
    ASSERT_NE(acl, nullptr);
    ACL_SIZE_INFORMATION size{};
    ASSERT_TRUE(GetAclInformation(const_cast<ACL*>(acl), &size, sizeof(size), AclSizeInformation));
    ASSERT_EQ(size.AceCount, 2u);

    const expected_entry expected[] = {
        {L"S-1-5-32-544", GENERIC_ALL},
        {L"S-1-1-0", GENERIC_READ | GENERIC_EXECUTE},
    };
    for (DWORD i = 0; i < 2; ++i) {
        void* raw = nullptr;
        ASSERT_TRUE(GetAce(const_cast<ACL*>(acl), i, &raw));
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
        EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) << i;
        EXPECT_EQ(ace->Mask, expected[i].mask) << i;
        PSID sid = nullptr;
        ASSERT_TRUE(ConvertStringSidToSidW(expected[i].sid, &sid));
        const unique_hlocal owner(sid);
        EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&ace->SidStart), sid)) << i;
    }
}

TEST(InstallationFolderSecurity, FolderIsSecuredTwiceAndAMissingOneRaises)
{
    const test_support::temp_folder temp;
    EXPECT_NO_THROW(secure_installation_folder(temp.path().native()));
    EXPECT_NO_THROW(secure_installation_folder(temp.path().native()));

    try {
        secure_installation_folder((temp.path() / L"missing").native());
        ADD_FAILURE() << "no error for a missing folder";
    } catch (const ResultException& failure) {
        EXPECT_EQ(failure.GetErrorCode(), static_cast<HRESULT>(0x80070002));
    }
}

TEST(InstallationFolderSecurity, LinkInPlaceOfTheFolderIsRefused)
{
    if (!test_support::running_under_wine()) {
        GTEST_SKIP() << "the link is made by Wine's host";
    }
    const test_support::temp_folder temp;
    const auto target = temp.path() / L"elsewhere";
    fs::create_directory(target);
    const auto link = temp.path() / L"Tarvendo";
    test_support::make_host_symbolic_link(target, link);

    try {
        secure_installation_folder(link.native());
        ADD_FAILURE() << "a link was secured";
    } catch (const fs::filesystem_error& failure) {
        EXPECT_STREQ(failure.what(), fs::filesystem_error("secure_installation_folder", link, failure.code()).what());
        EXPECT_EQ(failure.code().value(), 4395);
    }
}

} // namespace
} // namespace quen::um::executables::updater
