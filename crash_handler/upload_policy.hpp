#pragma once
// When the handler may send a report.

#include <cstdint>

namespace quen::um::executables::updater::crash_reporting {

inline constexpr std::int64_t rate_limit_seconds = 3600;

// At most one upload per hour unless the limit is off. A last upload that
// lies in the future (the clock was put back) does not hold uploads back.
bool upload_allowed_now(bool rate_limited, std::int64_t last_upload, std::int64_t now);

} // namespace quen::um::executables::updater::crash_reporting
