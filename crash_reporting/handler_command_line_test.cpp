/*
 * Checks that the handler's command line survives a full round trip: build_handler_command_line
 * joins the executable and the options into one string, the platform's own CommandLineToArgvW
 * splits it as the started process would, and parse_handler_arguments must give back every value
 * unchanged. A second test passes argument lists that lack a required option or carry a malformed
 * connection or annotation, and expects no result for each. One minimal valid list serves as the
 * control.
 */
#include "crash_reporting/handler_command_line.hpp"

#include "platform/unique_resource.hpp"

#include <gtest/gtest.h>

#include <shellapi.h>

namespace quen::um::executables::updater::crash_reporting {
namespace {

std::vector<std::wstring> split(const std::wstring& line)
{
    int count = 0;
    // The owner holds the array that CommandLineToArgvW returns while its count strings are copied
    // out into the vector.
    const unique_hlocal owner(CommandLineToArgvW(line.c_str(), &count));
    auto* const argv = static_cast<wchar_t**>(owner.get());
    return std::vector<std::wstring>(argv, argv + count);
}

TEST(HandlerCommandLine, EveryValueComesBackThroughThePlatformSplitting)
{
    handler_options options;
    // The values pick the hard cases for quoting: spaces in a path, a backslash right where a
    // closing quote would follow, quotes and an equals sign inside an annotation value, an empty
    // value, and an argument with a space in it.
    options.database = L"C:\\Users\\a b\\Temp\\Tarvendo";
    options.metrics = L"C:\\trailing backslash\\";
    options.url = "https://updater.crashes.example/post/bp/crash/crashpad.php";
    options.annotations = {{"format", "minidump"}, {"product", "Name with \"quotes\" and = sign"}, {"empty", ""}};
    options.arguments = {"--no-rate-limit", "two words"};
    // The fourth value is the largest 64-bit number, so the hexadecimal parse must keep the top
    // bit.
    options.connection = {0x1a4, 0x1b0, 0x2c, 0xffffffffffffffffull, 0x7ff6d1234560};

    const std::wstring line = build_handler_command_line(L"C:\\Program Files\\x\\handler.exe", options);
    const std::vector<std::wstring> arguments = split(line);
    ASSERT_FALSE(arguments.empty());
    EXPECT_EQ(arguments.front(), L"C:\\Program Files\\x\\handler.exe");

    // The executable name is skipped, so the parser sees only what follows it.
    const auto parsed = parse_handler_arguments({arguments.begin() + 1, arguments.end()});
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->database, options.database);
    EXPECT_EQ(parsed->metrics, options.metrics);
    EXPECT_EQ(parsed->url, options.url);
    EXPECT_EQ(parsed->annotations, options.annotations);
    EXPECT_EQ(parsed->arguments, options.arguments);
    EXPECT_EQ(parsed->connection.client_process, 0x1a4u);
    EXPECT_EQ(parsed->connection.crash_event, 0x1b0u);
    EXPECT_EQ(parsed->connection.dump_done_event, 0x2cu);
    EXPECT_EQ(parsed->connection.started_event, 0xffffffffffffffffull);
    EXPECT_EQ(parsed->connection.crash_request_address, 0x7ff6d1234560u);
}

TEST(HandlerCommandLine, MalformedOrIncompleteArgumentsAreRefused)
{
    // Each refused list breaks the accepted one in a single way. The last connection has seventeen
    // hex digits, one more than 64 bits hold. The two annotations lack a separator or a key.
    const std::vector<std::vector<std::wstring>> cases{
        {L"--connection=1,2,3,4,5"},                                   // no database
        {L"--database=C:\\db"},                                        // no connection
        {L"--database=C:\\db", L"--connection=1,2,3,4"},               // too few values
        {L"--database=C:\\db", L"--connection=1,2,,4,5"},              // an empty value
        {L"--database=C:\\db", L"--connection=1,2,3,4,5g"},            // not hexadecimal
        {L"--database=C:\\db", L"--connection=1,2,3,4,12345678901234567"}, // over 64 bits
        {L"--database=C:\\db", L"--connection=1,2,3,4,5", L"--annotation=novalue"},
        {L"--database=C:\\db", L"--connection=1,2,3,4,5", L"--annotation==value"},
    };
    for (const auto& arguments : cases) {
        EXPECT_FALSE(parse_handler_arguments(arguments).has_value()) << testing::PrintToString(arguments);
    }
    EXPECT_TRUE(parse_handler_arguments({L"--database=C:\\db", L"--connection=1,2,3,4,5"}).has_value());
}

} // namespace
} // namespace quen::um::executables::updater::crash_reporting
