#include "ui/localized_text.hpp"

#include <fmt/xchar.h>

#include <locale>
#include <stdexcept>
#include <string>

namespace quen::um::executables::updater {
namespace {

// MinGW's runtime knows no named locale, Windows names ("de-DE") included,
// and would raise on every real translation. No text of the program uses a
// locale-dependent format specifier, so the classic locale formats the same.
std::locale locale_named(std::string_view name)
{
    try {
        return std::locale(std::string(name));
    } catch (const std::runtime_error&) {
        return std::locale::classic();
    }
}

template <typename Argument>
localized_text format_all(localized_text source, const Argument& argument)
{
    localized_text formatted;
    formatted.text = fmt::vformat(fmt::wstring_view(source.text), fmt::make_wformat_args(argument));
    for (const auto& [name, translation] : source.translations) {
        const std::locale locale = locale_named(name);
        formatted.translations.emplace(
            name, fmt::vformat(locale, fmt::wstring_view(translation), fmt::make_wformat_args(argument)));
    }
    return formatted;
}

} // namespace

localized_text::localized_text(const localized_text_literal& literal) : text(literal.text)
{
    for (const auto& [name, translated] : literal.translations) {
        if (!name.empty()) {
            translations.emplace(name, std::wstring(translated)); // an earlier slot wins
        }
    }
}

const std::wstring& text_for_language(const localized_text& text, const std::string& language)
{
    const auto found = text.translations.find(std::string_view(language));
    return found != text.translations.end() ? found->second : text.text;
}

localized_text format_localized_text(localized_text source, const wchar_t* argument)
{
    return format_all(std::move(source), argument);
}

localized_text format_localized_text(localized_text source, const std::wstring& argument)
{
    return format_all(std::move(source), argument);
}

} // namespace quen::um::executables::updater
