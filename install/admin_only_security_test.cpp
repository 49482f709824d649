/*
 * Checks the built descriptor piece by piece: its control bits, its owner, then each of its three
 * access entries by position against freshly built well-known SIDs, and last the attributes that
 * wrap it.
 */
#include "install/admin_only_security.hpp"

#include <gtest/gtest.h>

#include <array>

namespace quen::um::executables::updater {
namespace {

// Builds a well-known SID in a buffer of the largest SID size; a failure is only recorded, and the
// zero-filled buffer is still returned.
std::array<BYTE, SECURITY_MAX_SID_SIZE> well_known(WELL_KNOWN_SID_TYPE type)
{
    std::array<BYTE, SECURITY_MAX_SID_SIZE> sid{};
    DWORD size = static_cast<DWORD>(sid.size());
    EXPECT_TRUE(CreateWellKnownSid(type, nullptr, sid.data(), &size));
    return sid;
}

// Wine keeps no folder's list, so the list is checked where it is built.
TEST(AdminOnlySecurity, OnlyAdministratorsAndSystemMayWriteAndNothingIsInherited)
{
    admin_only_security security;

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(security.descriptor(), &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0);
    EXPECT_NE(control & SE_DACL_PRESENT, 0);

    PSID owner = nullptr;
    BOOL owner_defaulted = TRUE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(security.descriptor(), &owner, &owner_defaulted));
    auto administrators = well_known(WinBuiltinAdministratorsSid);
    EXPECT_TRUE(EqualSid(owner, administrators.data()));

    ACL_SIZE_INFORMATION size{};
    ASSERT_TRUE(GetAclInformation(security.dacl(), &size, sizeof(size), AclSizeInformation));
    // ASSERT stops the test here because the loop below reads entries 0 to 2 by index.
    ASSERT_EQ(size.AceCount, 3u);

    struct expected_entry {
        WELL_KNOWN_SID_TYPE trustee;
        DWORD mask;
    };
    // Listed in the constructor's order, since GetAce reads entries by their position in the list.
    const expected_entry expected[] = {{WinBuiltinAdministratorsSid, FILE_ALL_ACCESS},
                                       {WinLocalSystemSid, FILE_ALL_ACCESS},
                                       {WinWorldSid, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE}};
    for (DWORD i = 0; i < 3; ++i) {
        void* raw = nullptr;
        ASSERT_TRUE(GetAce(security.dacl(), i, &raw));
        const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
        EXPECT_EQ(entry->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
        EXPECT_EQ(entry->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) << i;
        EXPECT_EQ(entry->Mask, expected[i].mask) << i;
        auto trustee = well_known(expected[i].trustee);
        // The SID is stored inline from SidStart, so that address is the SID itself; the
        // const_cast is there only because EqualSid takes a non-const PSID.
        EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&entry->SidStart), trustee.data())) << i;
    }
    EXPECT_EQ(security.attributes()->lpSecurityDescriptor, security.descriptor());
    EXPECT_FALSE(security.attributes()->bInheritHandle);
}

} // namespace
} // namespace quen::um::executables::updater
