/*
 * Builds the handler's command line and reads it back. Each option is a prefixed switch quoted as
 * one argument, and the connection is five comma-separated lowercase hex numbers. Parsing goes by
 * prefix, keeps any unrecognised argument as a caller argument, and rejects a malformed annotation
 * or connection.
 */
#include "crash_reporting/handler_command_line.hpp"

#include "platform/text_encoding.hpp"

#include <cwchar>

namespace quen::um::executables::updater::crash_reporting {
namespace {

constexpr std::wstring_view database_switch = L"--database=";
constexpr std::wstring_view metrics_switch = L"--metrics-dir=";
constexpr std::wstring_view url_switch = L"--url=";
constexpr std::wstring_view annotation_switch = L"--annotation=";
constexpr std::wstring_view connection_switch = L"--connection=";

// Lowercase hex without a prefix, at most 16 digits, which fits the buffer and is the only form
// parse_connection accepts.
std::wstring hex(std::uint64_t value)
{
    wchar_t text[20];
    std::swprintf(text, std::size(text), L"%llx", static_cast<unsigned long long>(value));
    return text;
}

std::optional<handler_connection> parse_connection(std::wstring_view text)
{
    std::uint64_t values[5]{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < std::size(values); ++i) {
        // The first four fields end at a comma and the fifth runs to the end. For example
        // "1,2,3,4,ff" gives {1,2,3,4,255}. An empty field or one over 16 digits is rejected, so
        // no value can overflow.
        const std::size_t end = i + 1 < std::size(values) ? text.find(L',', at) : text.size();
        if (end == std::wstring_view::npos || end == at || end - at > 16) {
            return std::nullopt;
        }
        for (const wchar_t c : text.substr(at, end - at)) {
            const int digit = c >= L'0' && c <= L'9'   ? c - L'0'
                              : c >= L'a' && c <= L'f' ? c - L'a' + 10
                                                       : -1;
            if (digit < 0) {
                return std::nullopt;
            }
            values[i] = values[i] * 16 + static_cast<std::uint64_t>(digit);
        }
        at = end + 1;
    }
    return handler_connection{values[0], values[1], values[2], values[3], values[4]};
}

bool starts_with(std::wstring_view text, std::wstring_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::wstring quote_argument(std::wstring_view argument)
{
    // An empty argument still gets quotes, as "", or splitting would drop it.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    // Backslashes count only in front of a quote: double those, and the run
    // before the closing quote.
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // For example a\"b becomes "a\\\"b": the one backslash before the quote becomes three, the
        // last escaping the quote.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // Doubling the trailing run keeps "C:\my dir\" from escaping its own closing quote.
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring build_handler_command_line(const std::filesystem::path& handler, const handler_options& options)
{
    std::wstring line = quote_argument(handler.native());
    const auto add = [&line](std::wstring_view name, std::wstring_view value) {
        line += L' ';
        line += quote_argument(std::wstring(name) + std::wstring(value));
    };
    add(database_switch, options.database.native());
    add(metrics_switch, options.metrics.native());
    add(url_switch, widen_text(options.url));
    for (const auto& [key, value] : options.annotations) {
        add(annotation_switch, widen_text(key + "=" + value));
    }
    for (const std::string& argument : options.arguments) {
        // The empty prefix leaves caller arguments unrecognised by the parser, which then returns
        // them in arguments unchanged.
        add(L"", widen_text(argument));
    }
    const handler_connection& c = options.connection;
    add(connection_switch, hex(c.client_process) + L"," + hex(c.crash_event) + L"," + hex(c.dump_done_event) + L"," +
                               hex(c.started_event) + L"," + hex(c.crash_request_address));
    return line;
}

std::optional<handler_options> parse_handler_arguments(const std::vector<std::wstring>& arguments)
{
    handler_options options;
    bool connected = false;
    for (const std::wstring& argument : arguments) {
        const std::wstring_view text = argument;
        // A repeated switch overwrites the earlier one, and a repeated annotation key keeps the
        // last value.
        if (starts_with(text, database_switch)) {
            options.database = text.substr(database_switch.size());
        } else if (starts_with(text, metrics_switch)) {
            options.metrics = text.substr(metrics_switch.size());
        } else if (starts_with(text, url_switch)) {
            options.url = to_utf8(text.substr(url_switch.size()));
        } else if (starts_with(text, annotation_switch)) {
            const std::string pair = to_utf8(text.substr(annotation_switch.size()));
            const std::size_t equals = pair.find('=');
            // An annotation needs '=' and a non-empty key; its value may be empty.
            if (equals == std::string::npos || equals == 0) {
                return std::nullopt;
            }
            options.annotations[pair.substr(0, equals)] = pair.substr(equals + 1);
        } else if (starts_with(text, connection_switch)) {
            const auto connection = parse_connection(text.substr(connection_switch.size()));
            if (!connection) {
                return std::nullopt;
            }
            options.connection = *connection;
            connected = true;
        } else {
            options.arguments.push_back(to_utf8(text));
        }
    }
    // Only the database and the connection are required; url and metrics may stay empty.
    if (options.database.empty() || !connected) {
        return std::nullopt;
    }
    return options;
}

} // namespace quen::um::executables::updater::crash_reporting
