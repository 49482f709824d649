/*
 * Decides whether a report may upload now: when the limit is off, nothing was uploaded yet, the
 * clock went back, or an hour passed.
 */
#include "crash_handler/upload_policy.hpp"

namespace quen::um::executables::updater::crash_reporting {

bool upload_allowed_now(bool rate_limited, std::int64_t last_upload, std::int64_t now)
{
    if (!rate_limited || last_upload == 0 || last_upload > now) {
        return true;
    }
    return now - last_upload >= rate_limit_seconds;
}

} // namespace quen::um::executables::updater::crash_reporting
