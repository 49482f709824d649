#include "platform/user_rights.hpp"

#include <gtest/gtest.h>

#include <vector>
#include <thread>

namespace quen::um::executables::updater {
namespace {

// The thread's own token when it impersonates, else none.
unique_handle thread_token()
{
    unique_handle token;
    OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put());
    return token;
}

// What the file system's access checks see of a limited token: the
// Administrators group grants nothing (absent or deny-only), and the
// integrity level is at most medium. Windows and Wine hand the linked token
// out for identification only, so the scope may run on a filtered copy of the
// process's token, which still calls itself elevated.
bool is_limited(HANDLE token)
{
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof(administrators);
    EXPECT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sid_size));
    DWORD size = 0;
    GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
    std::vector<BYTE> groups_buffer(size);
    if (!GetTokenInformation(token, TokenGroups, groups_buffer.data(), size, &size)) {
        return false;
    }
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(groups_buffer.data());
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
        if (EqualSid(groups->Groups[i].Sid, administrators) &&
            (groups->Groups[i].Attributes & SE_GROUP_USE_FOR_DENY_ONLY) == 0) {
            return false;
        }
    }
    GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
    std::vector<BYTE> label_buffer(size);
    if (!GetTokenInformation(token, TokenIntegrityLevel, label_buffer.data(), size, &size)) {
        return false;
    }
    const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(label_buffer.data());
    const DWORD rid = *GetSidSubAuthority(label->Label.Sid, *GetSidSubAuthorityCount(label->Label.Sid) - 1);
    return rid <= SECURITY_MANDATORY_MEDIUM_RID;
}

bool is_elevated(HANDLE token)
{
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size));
    return elevation.TokenIsElevated != 0;
}

TEST(UserRights, TheThreadRunsOnTheLimitedTokenOnlyInsideTheScope)
{
    unique_handle process;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, process.put()));
    TOKEN_ELEVATION_TYPE type{};
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(process.get(), TokenElevationType, &type, sizeof(type), &size));
    // Every Wine process, and a test run from an elevated prompt, has the split token.
    ASSERT_EQ(type, TokenElevationTypeFull);
    ASSERT_TRUE(is_elevated(process.get()));
    ASSERT_FALSE(thread_token());
    {
        const user_rights_scope as_user;
        EXPECT_TRUE(as_user.impersonating());
        const unique_handle during = thread_token();
        ASSERT_TRUE(during);
        EXPECT_TRUE(is_limited(during.get()));
        // Other threads keep the process's rights.
        std::thread([] { EXPECT_FALSE(thread_token()); }).join();
    }
    EXPECT_FALSE(thread_token());
}

TEST(UserRights, ScopesNestAndAnExceptionStillReverts)
{
    try {
        const user_rights_scope outer;
        {
            const user_rights_scope inner;
            EXPECT_TRUE(inner.impersonating());
        }
        const unique_handle after_inner = thread_token();
        ASSERT_TRUE(after_inner) << "the outer scope's token is back";
        EXPECT_TRUE(is_limited(after_inner.get()));
        throw std::runtime_error("step failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(thread_token());
}

} // namespace
} // namespace quen::um::executables::updater
