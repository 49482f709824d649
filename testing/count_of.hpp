#pragma once

#include <cstddef>
#include <string_view>

namespace quen::um::executables::updater::test_support {

// How often `part` stands in `text`, counting from the end of each find, as
// a test counts the lines of one kind in a log file.
inline std::size_t count_of(std::string_view text, std::string_view part)
{
    std::size_t count = 0;
    if (part.empty()) {
        return count;
    }
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

} // namespace quen::um::executables::updater::test_support
