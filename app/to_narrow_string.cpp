#include "app/to_narrow_string.hpp"

#include <cstdlib>
#include <vector>

namespace quen::um::executables::updater {

std::string to_narrow_string(std::wstring_view text)
{
    // Twice the length covers every double-byte code page; plus the null.
    std::vector<char> buffer(text.size() * 2 + 1, '\0');
    const std::wstring terminated(text);
    std::size_t converted = 0;
    if (wcstombs_s(&converted, buffer.data(), buffer.size(), terminated.c_str(), buffer.size() - 1) != 0) {
        return {};
    }
    // `converted` counts the terminating null.
    return std::string(buffer.data(), converted > 0 ? converted - 1 : 0);
}

} // namespace quen::um::executables::updater
