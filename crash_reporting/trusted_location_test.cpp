/*
 * Checks writable_only_by_administrators against descriptors built from SDDL text, covering
 * trusted and untrusted owners, grants of write, delete and DACL rights, denials, inherit-only
 * entries, empty and missing DACLs, and a null pointer. It also checks that a host-made link is
 * seen as a reparse point and never trusted, while its target and a missing path are not reparse
 * points.
 */
#include "crash_reporting/trusted_location.hpp"

#include "platform/unique_resource.hpp"
#include "testing/child_process.hpp"
#include "testing/temp_folder.hpp"
#include "testing/host_link.hpp"

#include <gtest/gtest.h>

#include <sddl.h>

namespace quen::um::executables::updater::crash_reporting {
namespace {

// Spliced in as an SDDL owner so that the sub-authority comparison branch of the SID check is
// taken, not the well-known-SID shortcut.
constexpr const wchar_t* trusted_installer = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// `what` labels a failing case, `sddl` is the descriptor text, and `administrators_only` is the
// expected result.
struct descriptor_case {
    const wchar_t* what;
    std::wstring sddl;
    bool administrators_only;
};

TEST(TrustedLocation, OnlyAdministratorsSystemAndTrustedInstallerMayWrite)
{
    const std::vector<descriptor_case> cases{
        {L"system and administrators, users read", L"O:BAD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)", true},
        {L"owned by TrustedInstaller", std::wstring(L"O:") + trusted_installer + L"D:(A;;FA;;;SY)", true},
        {L"users may write", L"O:BAD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1201bf;;;BU)", false},
        {L"users may only add files", L"O:BAD:(A;;FA;;;BA)(A;;0x2;;;BU)", false},
        {L"everyone generic write", L"O:BAD:(A;;FA;;;BA)(A;;GW;;;WD)", false},
        {L"users may delete", L"O:BAD:(A;;FA;;;BA)(A;;SD;;;BU)", false},
        {L"users may rewrite the DACL", L"O:BAD:(A;;FA;;;BA)(A;;WD;;;BU)", false},
        {L"owned by a user", L"O:S-1-5-21-1-2-3-1000D:(A;;FA;;;SY)(A;;FA;;;BA)", false},
        {L"an empty DACL: nobody but the owner", L"O:BAD:", true},
        {L"a denial takes rights away only", L"O:BAD:(D;;FA;;;BU)(A;;FA;;;BA)", true},
        {L"inherit-only entries apply to children", L"O:BAD:(A;;FA;;;BA)(A;OICIIO;FA;;;CO)", true},
        {L"the default that Wine gives every folder",
         L"O:S-1-5-21-0-0-0-1000D:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-0-0-0-1000)(A;OICI;0x1200a9;;;WD)", false},
    };
    for (const descriptor_case& c : cases) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        // Each converted descriptor is its own allocation, held by unique_hlocal for one
        // iteration, so every case releases what it converted.
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl.c_str(), SDDL_REVISION_1,
                                                                         &descriptor, nullptr))
            << c.sddl;
        const unique_hlocal owner(descriptor);
        EXPECT_EQ(writable_only_by_administrators(descriptor), c.administrators_only) << c.what;
    }
    // A null descriptor must be refused before anything is read from it.
    EXPECT_FALSE(writable_only_by_administrators(nullptr));

    // No DACL at all lets everyone do anything.
    SECURITY_DESCRIPTOR open{};
    // Built directly so that the DACL can be marked present with a null pointer, the case that
    // must give false.
    ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(administrators);
    // The owner is Administrators, so the owner check passes and only the null DACL can make the
    // result false.
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&open, administrators, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
    EXPECT_FALSE(writable_only_by_administrators(&open));
}

TEST(TrustedLocation, ALinkedFolderIsAReparsePointAndNeverTrusted)
{
    test_support::temp_folder temp;
    const auto target = temp.path() / L"target";
    const auto link = temp.path() / L"link";
    std::filesystem::create_directory(target);
    // Wine creates no links itself; a Unix link made on the host shows as a
    // reparse point.
    test_support::make_host_symbolic_link(target, link);

    // The link is a reparse point and its target is not. A missing path gives
    // INVALID_FILE_ATTRIBUTES and so is not one either.
    EXPECT_TRUE(is_reparse_point(link));
    EXPECT_FALSE(is_reparse_point(target));
    EXPECT_FALSE(is_reparse_point(temp.path() / L"missing"));
    // Refused by the reparse-point check before any security is read.
    EXPECT_FALSE(path_writable_only_by_administrators(link));
}

} // namespace
} // namespace quen::um::executables::updater::crash_reporting
