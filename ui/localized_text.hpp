#pragma once
// Dialog texts: a default wide text plus translations keyed by locale name.

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quen::um::executables::updater {

struct localized_text_literal {
    std::wstring_view text;
    // A slot whose locale name is empty holds no translation.
    std::array<std::pair<std::string_view, std::wstring_view>, 2> translations{};
};

struct localized_text {
    localized_text() = default;
    explicit localized_text(const localized_text_literal& literal);

    std::wstring text;
    // Keys point at the literal's constant locale names.
    std::unordered_map<std::string_view, std::wstring> translations;
};

// The variant for the language (an exact, case-sensitive match), else the default.
const std::wstring& text_for_language(const localized_text& text, const std::string& language);

// Formats the default text and every translation (under its own locale) with
// the one argument. The source is taken over and destroyed.
localized_text format_localized_text(localized_text source, const wchar_t* argument);
localized_text format_localized_text(localized_text source, const std::wstring& argument);

} // namespace quen::um::executables::updater
