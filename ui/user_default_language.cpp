/*
 * Reads the user's default locale name from Windows into a LOCALE_NAME_MAX_LENGTH buffer and
 * narrows it; a zero return gives an empty string.
 */
#include "ui/user_default_language.hpp"

#include "platform/text_encoding.hpp"

#include <windows.h>

#include <array>

namespace quen::um::executables::updater {

std::string user_default_language()
{
    std::array<wchar_t, LOCALE_NAME_MAX_LENGTH> name{};
    if (GetUserDefaultLocaleName(name.data(), static_cast<int>(name.size())) > 0) {
        return to_narrow_string(name.data());
    }
    return {};
}

} // namespace quen::um::executables::updater
