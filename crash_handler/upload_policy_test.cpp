#include "crash_handler/upload_policy.hpp"

#include <gtest/gtest.h>

namespace quen::um::executables::updater::crash_reporting {
namespace {

struct policy_case {
    bool rate_limited;
    std::int64_t last_upload;
    std::int64_t now;
    bool allowed;
};

TEST(UploadPolicy, AtMostOneUploadPerHourUnlessTheLimitIsOff)
{
    constexpr std::int64_t t = 1'700'000'000;
    const policy_case cases[] = {
        {true, 0, t, true},                 // never uploaded
        {true, t - 3599, t, false},         // within the hour
        {true, t - 3600, t, true},          // an hour ago
        {true, t, t, false},                // just now
        {true, t + 600, t, true},           // clock put back: not held for ever
        {false, t - 1, t, true},            // no limit
        {false, t, t, true},
    };
    for (const policy_case& c : cases) {
        EXPECT_EQ(upload_allowed_now(c.rate_limited, c.last_upload, c.now), c.allowed)
            << c.rate_limited << " " << c.last_upload - t;
    }
}

} // namespace
} // namespace quen::um::executables::updater::crash_reporting
