/*
 * Checks that a user_rights_scope puts the current thread on a limited token for its lifetime and
 * only there. The process token is first confirmed as the elevated half of a split token. The
 * thread's own token is then checked before, inside and after a scope, on a second thread, across
 * nested scopes and through an exception.
 */
#include "platform/user_rights.hpp"

#include "testing/thread_rights.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quen::um::executables::updater {
namespace {

// The thread's own token when it impersonates, else none.
unique_handle thread_token()
{
    unique_handle token;
    // The result is not checked: a thread that does not impersonate makes the call fail, and the
    // tests then read the returned handle as false.
    OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put());
    return token;
}

bool is_elevated(HANDLE token)
{
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    // EXPECT rather than ASSERT, since a GoogleTest ASSERT can only return from a function that
    // returns void.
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
    // No thread token before the scope, so the check after it shows that the scope undid its own
    // impersonation.
    ASSERT_FALSE(thread_token());
    {
        const user_rights_scope as_user;
        EXPECT_TRUE(as_user.impersonating());
        EXPECT_TRUE(test_support::thread_runs_limited());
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
        // The inner scope has ended, yet the thread still runs limited because the outer scope is
        // still alive.
        EXPECT_TRUE(test_support::thread_runs_limited()) << "the outer scope's token is back";
        throw std::runtime_error("step failed");
    } catch (const std::runtime_error&) {
    }
    // The outer scope was left by the throw, so its destructor ran during unwinding and the thread
    // token is gone.
    EXPECT_FALSE(thread_token());
}

} // namespace
} // namespace quen::um::executables::updater
