#pragma once

#include <string>
#include <string_view>

namespace quen::um::executables::updater {

// Narrows short texts (locale names, the product name, hexadecimal digests)
// in the runtime's current locale. Any conversion error gives an empty string.
std::string to_narrow_string(std::wstring_view text);

} // namespace quen::um::executables::updater
