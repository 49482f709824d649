#pragma once
// One call of a progress callback (status, current, total) as a value, so a
// test keeps the calls and compares them as a list; a failure prints each.

#include <cstdint>
#include <ostream>

namespace quen::um::executables::updater::test_support {

struct progress_report {
    std::int32_t status;
    std::uint64_t current;
    std::uint64_t total;
    bool operator==(const progress_report&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const progress_report& report)
{
    return out << "(" << report.status << ", " << report.current << ", " << report.total << ")";
}

} // namespace quen::um::executables::updater::test_support
