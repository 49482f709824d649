#pragma once
// A path written into text is always written in double quotes, so command
// lines and log lines built from paths keep a path with blanks in one piece.
// Nothing inside the path is escaped. The placeholder takes no format
// spec: only a plain "{}".

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <filesystem>
#include <string>

namespace quen::um::executables::updater {

std::wstring quote_path(const std::filesystem::path& path);

// The path's text in the narrow file-system code page; raises std::system_error
// with ERROR_NO_UNICODE_TRANSLATION for a character that page cannot hold.
std::string narrow_path_text(const std::filesystem::path& path);

} // namespace quen::um::executables::updater

namespace quen::um::executables::updater::detail {

template <typename ParseContext>
constexpr auto parse_plain_placeholder(ParseContext& context)
{
    auto it = context.begin();
    if (it != context.end() && *it != '}') {
        throw fmt::format_error("a path takes no format spec");
    }
    return it;
}

} // namespace quen::um::executables::updater::detail

template <>
struct fmt::formatter<std::filesystem::path, wchar_t> {
    constexpr auto parse(fmt::wformat_parse_context& context)
    {
        return quen::um::executables::updater::detail::parse_plain_placeholder(context);
    }
    template <typename FormatContext>
    auto format(const std::filesystem::path& path, FormatContext& context) const
    {
        return fmt::format_to(context.out(), L"\"{}\"", path.native());
    }
};

template <>
struct fmt::formatter<std::filesystem::path, char> {
    constexpr auto parse(fmt::format_parse_context& context)
    {
        return quen::um::executables::updater::detail::parse_plain_placeholder(context);
    }
    template <typename FormatContext>
    auto format(const std::filesystem::path& path, FormatContext& context) const
    {
        return fmt::format_to(context.out(), "\"{}\"", quen::um::executables::updater::narrow_path_text(path));
    }
};
