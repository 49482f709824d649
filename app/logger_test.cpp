/*
 * Tests get_logger and its log file. Each scenario runs in a child process started through
 * test_support, with the child's temporary folder set to a fresh test folder, and the parent then
 * reads the file's bytes back. Children log at several levels, from several loggers, threads or
 * processes; the parent splits the file into CR LF lines and checks their count and shape with
 * regular expressions. Further cases cover a temporary folder that cannot hold the file, a folder
 * name outside the ANSI code page, links planted for an elevated run, and where the file lies.
 */
#include "app/logger.hpp"

#include "testing/child_process.hpp"
#include "testing/file_bytes.hpp"
#include "testing/host_link.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

// The logger keeps its file for the whole process, so every case logs from a
// child whose temporary folder is the test's own folder.
using test_support::file_bytes;
using test_support::log_file_in;
using test_support::use_as_temporary_folder;

// Splits at CR LF; a bare LF inside a line stays in it, so a test sees it.
std::vector<std::string> lines_of(const std::string& content)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each CR LF found ends a line, and start skips its two bytes: for "a\r\nb\r\n" the lines are
    // "a" and "b" and start ends at 6, the content's size.
    for (std::size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(content.substr(start, end - start));
    }
    // Text after the last CR LF is never pushed, so this check is what makes a missing final
    // terminator fail.
    EXPECT_EQ(start, content.size()) << "the file does not end with CR LF";
    return lines;
}

TARVENDO_TEST_CHILD(log_levels)
{
    use_as_temporary_folder(child_argument);
    // Info and the debug call below fall under the warn level make_logger sets, so only the four
    // other calls reach the file.
    get_logger(updater_logger_name)->info("dropped {}", 1);
    get_logger(updater_logger_name)->warn("first {}", 1);
    get_logger(purge_logger_name)->debug("dropped too");
    get_logger(purge_logger_name)->error("second {}", "two");
    // A wide format and argument; the parent expects them in the file as the narrow text "third
    // wide".
    get_logger(crash_handler_logger_name)->critical(L"third {}", L"wide");
    get_logger(unprotected_logger_name)->warn("fourth");
    return 0;
}

TEST(Logger, WritesFormattedLinesAtWarningAndAboveIntoOneFile)
{
    const test_support::temp_folder temp;
    // The product folder must not exist yet, so the child has to create the folders itself.
    ASSERT_FALSE(fs::exists(temp.path() / L"Tarvendo"));
    const auto child = test_support::start_child(L"log_levels", temp.path().wstring());
    ASSERT_EQ(child.wait(), 0u);

    const auto lines = lines_of(file_bytes(log_file_in(temp.path())));
    ASSERT_EQ(lines.size(), 4u);
    // The prefix pins the process id to the child's while the thread id may be any number; date
    // and time need two digits per field, as "%d.%m.%C %T" writes them.
    const std::string prefix = R"(^\[\d\d\.\d\d\.\d\d \d\d:\d\d:\d\d\] \[)" + std::to_string(child.id()) +
                               R"(:\d+\] \[Release\] )";
    // Level names are spdlog's full ones such as "warning", as %l writes them; the %^ and %$
    // colour markers leave no trace in the file.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(prefix + R"(\[updater-executable\] warning: first 1$)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(prefix + R"(\[purge\] error: second two$)"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(prefix + R"(\[crash_handler\] critical: third wide$)")))
        << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(prefix + R"(\[unprotected\] warning: fourth$)"))) << lines[3];
}

TEST(Logger, DateReadsDayMonthTwoDigitYear)
{
    const test_support::temp_folder temp;
    ASSERT_EQ(test_support::start_child(L"log_levels", temp.path().wstring()).wait(), 0u);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char expected[16];
    // wYear % 100 keeps the year's last two digits, zero-padded by %02u, matching what %C writes.
    std::snprintf(expected, sizeof expected, "[%02u.%02u.%02u ", now.wDay, now.wMonth, now.wYear % 100);
    // Ten bytes: the opening bracket, eight characters of dd.mm.yy and the following blank.
    EXPECT_EQ(file_bytes(log_file_in(temp.path())).substr(0, 10), expected);
}

TEST(Logger, NewRunAppendsToEarlierLines)
{
    const test_support::temp_folder temp;
    ASSERT_EQ(test_support::start_child(L"log_levels", temp.path().wstring()).wait(), 0u);
    ASSERT_EQ(test_support::start_child(L"log_levels", temp.path().wstring()).wait(), 0u);
    // Two runs of four lines each: the file is opened with OPEN_ALWAYS and appended to, never
    // truncated, so the second run's lines follow the first.
    EXPECT_EQ(lines_of(file_bytes(log_file_in(temp.path()))).size(), 8u);
}

TARVENDO_TEST_CHILD(log_many)
{
    use_as_temporary_folder(child_argument);
    // 300 warnings alternating between two loggers that share one sink, each ending with this
    // process's id so the parent can tell the writers apart.
    for (int i = 0; i < 300; ++i) {
        get_logger(i % 2 ? purge_logger_name : updater_logger_name)->warn("line {} of {}", i, GetCurrentProcessId());
    }
    return 0;
}

TEST(Logger, TwoProcessesAppendToOneFileAtOnce)
{
    const test_support::temp_folder temp;
    // Both children start before either is waited on, so their appends can interleave in the file.
    const auto first = test_support::start_child(L"log_many", temp.path().wstring());
    const auto second = test_support::start_child(L"log_many", temp.path().wstring());
    ASSERT_EQ(first.wait(), 0u);
    ASSERT_EQ(second.wait(), 0u);

    const auto lines = lines_of(file_bytes(log_file_in(temp.path())));
    // Two times 300 lines; a torn or merged line would change this count or fail the whole-line
    // match below.
    ASSERT_EQ(lines.size(), 600u);
    const std::regex whole_line(R"(^\[[^\]]+\] \[\d+:\d+\] \[Release\] \[(purge|updater-executable)\] warning: line \d+ of \d+$)");
    int from_first = 0;
    for (const auto& line : lines) {
        ASSERT_TRUE(std::regex_match(line, whole_line)) << line;
        // Counts lines ending in the first child's id; the bool adds 0 or 1.
        from_first += line.ends_with(" of " + std::to_string(first.id()));
    }
    EXPECT_EQ(from_first, 300);
}

TARVENDO_TEST_CHILD(concurrent_first_calls)
{
    use_as_temporary_folder(child_argument);
    constexpr int threads = 8;
    // The barrier releases all eight threads together, so their first get_logger calls contend for
    // the creation mutex.
    std::barrier start(threads);
    std::vector<std::shared_ptr<spdlog::logger>> got(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&, i] {
            start.arrive_and_wait();
            got[i] = get_logger(updater_logger_name);
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    for (const auto& logger : got) {
        // Any thread that got a null or different logger makes the child exit with 1, which the
        // parent checks.
        if (logger == nullptr || logger != got.front()) {
            return 1;
        }
    }
    // The single line lets the parent confirm that the shared logger writes into the file.
    got.front()->warn("one logger");
    return 0;
}

TEST(Logger, ConcurrentFirstCallsForOneNameGiveOneLogger)
{
    const test_support::temp_folder temp;
    EXPECT_EQ(test_support::start_child(L"concurrent_first_calls", temp.path().wstring()).wait(), 0u);
    EXPECT_EQ(lines_of(file_bytes(log_file_in(temp.path()))).size(), 1u);
}

// A temporary folder that cannot hold the log file: first there is none, then
// a file stands where the product's folder belongs. Each call gives a logger
// that writes nowhere; once the folder is usable the next call opens the file.
TARVENDO_TEST_CHILD(unusable_temp_folder_then_retry)
{
    // The "later" folder does not exist yet, so the first call cannot set up the log file and gets
    // a logger that writes nowhere.
    const fs::path temp = fs::path(child_argument) / L"later";
    use_as_temporary_folder(temp);
    get_logger(updater_logger_name)->warn("into no folder");
    fs::create_directories(temp);
    // A plain file where the product folder belongs makes folder creation fail for the next two
    // calls, each of which tries the file again.
    std::ofstream(temp / L"Tarvendo") << "a file, not a folder";
    get_logger(updater_logger_name)->error("into no file");
    get_logger(purge_logger_name)->error("into no file either");
    // With the blocking file gone, the next call opens the log file; only this last warning
    // reaches it.
    fs::remove(temp / L"Tarvendo");
    get_logger(updater_logger_name)->warn("after retry");
    return 0;
}

TEST(Logger, UnusableTemporaryFolderGivesALoggerThatWritesNowhereAndTheNextCallTriesAgain)
{
    const test_support::temp_folder temp;
    EXPECT_EQ(test_support::start_child(L"unusable_temp_folder_then_retry", temp.path().wstring()).wait(), 0u);
    const auto lines = lines_of(file_bytes(log_file_in(temp.path() / L"later")));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("warning: after retry")) << lines[0];
}

// The temporary folder of a user whose name the ANSI code page cannot hold.
TEST(Logger, TemporaryFolderOutsideTheAnsiCodePageGetsItsLogFile)
{
    const test_support::temp_folder temp;
    // The check below confirms the ANSI code page cannot hold the name's first character, so a
    // narrow file name could not reach this folder.
    const fs::path omega = temp.path() / L"\u03a9mega";
    fs::create_directories(omega);
    BOOL used_default = FALSE;
    char narrow[16];
    // WC_NO_BEST_FIT_CHARS forbids a look-alike substitute, so used_default is set exactly when
    // the code page lacks the character.
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, L"\u03a9", 1, narrow, sizeof narrow, nullptr, &used_default);
    ASSERT_TRUE(used_default) << "the ANSI code page holds the name; the case shows nothing";

    ASSERT_EQ(test_support::start_child(L"log_levels", omega.wstring()).wait(), 0u);
    const auto lines = lines_of(file_bytes(log_file_in(omega)));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].ends_with("[updater-executable] warning: first 1")) << lines[0];
}

TARVENDO_TEST_CHILD(log_one_line)
{
    use_as_temporary_folder(child_argument);
    get_logger(updater_logger_name)->warn("through the link?");
    return 0;
}

bool process_is_elevated()
{
    HANDLE token = nullptr;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    // Short-circuit: the elevation flag is read only if the token opens and the query succeeds.
    const bool elevated = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
        GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
        elevation.TokenIsElevated != 0;
    CloseHandle(token);
    return elevated;
}

// What a program of the user plants in its own temporary folder for an
// elevated updater to write through: a link at the file's place (to a file
// that exists and to one that does not), or at a folder on the way.
TEST(Logger, ElevatedWritesNothingThroughALinkInTheTemporaryFolder)
{
    // Asserts rather than skips, so an unelevated run fails this case instead of passing it
    // without showing anything.
    ASSERT_TRUE(process_is_elevated()) << "the child inherits this token; the case needs it elevated";
    const test_support::temp_folder temp;
    const fs::path victim = temp.path() / L"victim.txt";
    std::ofstream(victim, std::ios::binary) << "victim";

    const fs::path at_file = temp.path() / L"at-file";
    fs::create_directories(log_file_in(at_file).parent_path());
    // A symbolic link to an existing file sits at the log file's place; the victim's content must
    // stay unchanged after the child logs.
    test_support::make_host_symbolic_link(victim, log_file_in(at_file));
    EXPECT_EQ(test_support::start_child(L"log_one_line", at_file.wstring()).wait(), 0u);
    EXPECT_EQ(file_bytes(victim), "victim");

    const fs::path to_nothing = temp.path() / L"to-nothing";
    fs::create_directories(log_file_in(to_nothing).parent_path());
    std::ofstream(temp.path() / L"planted.txt") << "gone soon";
    // The link's target is deleted next; opening with OPEN_ALWAYS through the link would create
    // it, so its absence afterwards shows nothing was created.
    test_support::make_host_symbolic_link(temp.path() / L"planted.txt", log_file_in(to_nothing));
    test_support::remove_file_on_host(temp.path() / L"planted.txt");
    EXPECT_EQ(test_support::start_child(L"log_one_line", to_nothing.wstring()).wait(), 0u);
    EXPECT_FALSE(fs::exists(temp.path() / L"planted.txt"));

    const fs::path at_folder = temp.path() / L"at-folder";
    const fs::path elsewhere = temp.path() / L"elsewhere";
    fs::create_directories(at_folder);
    fs::create_directories(elsewhere);
    // Here the link replaces the product folder one step below the temporary folder, so the
    // refusal must cover folders on the way, not only the file.
    test_support::make_host_symbolic_link(elsewhere, at_folder / L"Tarvendo");
    EXPECT_EQ(test_support::start_child(L"log_one_line", at_folder.wstring()).wait(), 0u);
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "no folder or file made behind the link";

    // Removes the three planted links before the temp_folder is destroyed.
    for (const auto& link : {log_file_in(at_file), log_file_in(to_nothing), at_folder / L"Tarvendo"}) {
        test_support::remove_file_on_host(link);
    }
}

TEST(Logger, LogFileLiesInTheTemporaryFolder)
{
    // Pins the three fixed names below whatever temp_directory_path returns for this process
    // itself.
    EXPECT_EQ(compute_log_file_path(), fs::temp_directory_path() / L"Tarvendo" / L"logs" / L"tarvendo-anti-cheat.txt");
}

} // namespace
} // namespace quen::um::executables::updater
