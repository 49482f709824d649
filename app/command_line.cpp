/*
 * Tokenises a stored wide command line with CommandLineToArgvW, then either sorts the tokens into
 * two blank-joined strings or narrows each one to a byte string. The split puts each "-u" and the
 * token after it into one string and every other token into the other. A local class takes the
 * array that the call returns into a unique_hlocal, so it is released whether either function
 * returns or throws. It exposes that array as a span sized by the count the call reports.
 */
#include "app/command_line.hpp"

#include "platform/raise.hpp"
#include "platform/text_encoding.hpp"
#include "platform/unique_resource.hpp"

#include <windows.h>

#include <shellapi.h>

#include <span>
#include <string_view>

namespace quen::um::executables::updater {
namespace {

// The array is owned from the moment it exists, so it is freed on every exit path.
class argument_array {
public:
    argument_array(const std::wstring& command_line, failure_location_id site)
    {
        int count = 0;
        wchar_t** arguments = check_last_error(site, CommandLineToArgvW(command_line.c_str(), &count));
        owner_.reset(arguments);
        arguments_ = std::span<wchar_t*>(arguments, static_cast<std::size_t>(count));
    }

    std::span<wchar_t*> arguments() const noexcept { return arguments_; }

private:
    unique_hlocal owner_;
    std::span<wchar_t*> arguments_;
};

} // namespace

split_arguments split_command_line(const std::wstring& command_line)
{
    const argument_array array(command_line, 0xb28e8223b200d60d);
    split_arguments result;
    bool other_written = false;
    bool update_written = false;
    // Each string has its own flag instead of a test for emptiness, so a first token that is
    // itself empty still counts as written. With the tokens "" and x, the result is " x", with the
    // blank kept.
    auto append = [](std::wstring& joined, bool& written, std::wstring_view element) {
        if (written) {
            joined.push_back(L' ');
        }
        joined.append(element);
        written = true;
    };

    bool after_update_switch = false;
    for (const wchar_t* argument : array.arguments()) {
        const std::wstring_view text(argument);
        // The exact, case-sensitive match is tested before the pair flag, so "-U" or "-ux" fall
        // through. A "-u" right after another "-u" opens a new pair and is not taken as the first
        // one's value: "-u -u x y" gives update "-u -u x" and other "y".
        if (text == L"-u") {
            append(result.update_arguments, update_written, text);
            after_update_switch = true;
        } else if (after_update_switch) {
            append(result.update_arguments, update_written, text);
            after_update_switch = false;
        } else {
            append(result.other_arguments, other_written, text);
        }
    }
    return result;
}

std::vector<std::string> narrow_command_line_arguments(const std::wstring& command_line)
{
    const argument_array array(command_line, 0x50b939b43c39e1a7);
    std::vector<std::string> result;
    result.reserve(array.arguments().size());
    for (const wchar_t* argument : array.arguments()) {
        // '?' in place of anything but ASCII: the only consumer (the "--bd"
        // search) never matches it.
        result.push_back(to_ascii_or_question_marks(argument));
    }
    return result;
}

} // namespace quen::um::executables::updater
