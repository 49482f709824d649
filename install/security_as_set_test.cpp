/*
 * Checks stands_as_set against descriptors built from descriptor-language strings, each paired
 * with the verdict expected, then against a null pointer and against the descriptor the set-up
 * itself builds. The table holds the accepted forms (generic rights, file rights, each entry kept
 * as two) and single departures from them (owner, protection, an extra or denying entry, wider or
 * narrower rights, missing inheritance, no list or an empty one).
 */
#include "install/security_as_set.hpp"

#include "install/installation_folder_security.hpp"
#include "platform/unique_resource.hpp"

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

namespace quen::um::executables::updater {
namespace {

// Descriptors as the system could hand them back, written in the descriptor
// language: D:P is a protected list, OICI inherited by files and folders, IO
// inherit-only, FA full access, GA/GR/GX generic rights, BA Administrators,
// WD Everyone, BU Users, SY SYSTEM.
TEST(SecurityAsSet, AcceptsOnlyWhatTheSetUpGivesInEitherForm)
{
    // Each case pairs a label for failure messages with the string and the expected verdict.
    const struct {
        const char* what;
        const wchar_t* sddl;
        bool as_set;
    } cases[] = {
        {"as the set-up writes it", L"O:BAD:P(A;OICI;GA;;;BA)(A;OICI;GRGX;;;WD)", true},
        {"mapped to file rights", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;WD)", true},
        {"each entry kept as two",
         L"O:BAD:P(A;;FA;;;BA)(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;WD)(A;OICIIO;GRGX;;;WD)", true},
        {"owned by the user", L"O:BUD:P(A;OICI;GA;;;BA)(A;OICI;GRGX;;;WD)", false},
        {"list not protected", L"O:BAD:(A;OICI;GA;;;BA)(A;OICI;GRGX;;;WD)", false},
        {"Users may write", L"O:BAD:P(A;OICI;GA;;;BA)(A;OICI;GRGX;;;WD)(A;OICI;FA;;;BU)", false},
        {"SYSTEM as well", L"O:BAD:P(A;OICI;GA;;;BA)(A;OICI;GRGX;;;WD)(A;OICI;GA;;;SY)", false},
        {"Everyone may write", L"O:BAD:P(A;OICI;GA;;;BA)(A;OICI;GRGWGX;;;WD)", false},
        {"Everyone's entry not inherited by files", L"O:BAD:P(A;OICI;GA;;;BA)(A;CI;GRGX;;;WD)", false},
        {"Administrators without full access", L"O:BAD:P(A;OICI;GRGWGX;;;BA)(A;OICI;GRGX;;;WD)", false},
        {"a denial as well", L"O:BAD:P(D;OICI;GW;;;WD)(A;OICI;GA;;;BA)(A;OICI;GRGX;;;WD)", false},
        {"no list at all", L"O:BAD:NO_ACCESS_CONTROL", false},
        {"an empty list", L"O:BAD:P", false},
    };
    for (const auto& c : cases) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        // The conversion allocates the descriptor with LocalAlloc; a failed conversion ends the
        // test, since the verdict would then be about a null pointer.
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &descriptor, nullptr))
            << c.what;
        // Frees the descriptor when the iteration ends, whatever the verdict.
        const unique_hlocal owned(descriptor);
        EXPECT_EQ(stands_as_set(descriptor), c.as_set) << c.what;
    }
    // A null descriptor holds nothing that was set, so it must be refused.
    EXPECT_FALSE(stands_as_set(nullptr));
}

TEST(SecurityAsSet, TheSetUpsOwnDescriptorStandsAsSet)
{
    // Ties the checker to the builder, so a change to either that parts them fails here.
    installation_folder_security security;
    EXPECT_TRUE(stands_as_set(security.descriptor()));
}

} // namespace
} // namespace quen::um::executables::updater
