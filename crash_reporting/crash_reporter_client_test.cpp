/*
 * Runs the crash reporter end to end against a real handler and a local upload server. Each test
 * starts itself as a child with the limited token, through the client_crash entry; the child
 * starts the handler, records the handler's process id in a file and usually crashes. The fixture
 * waits for the child, then for that recorded handler to end. Only then does it read what the
 * server received and what stayed in the database's reports folder.
 */
#include "crash_reporting/crash_reporter_client.hpp"

#include "crash_reporting/handler_command_line.hpp"
#include "crash_reporting/log_message.hpp"
#include "crash_reporting/trusted_location.hpp"

#include "testing/child_argument.hpp"
#include "testing/child_process.hpp"
#include "testing/eventually.hpp"
#include "testing/file_bytes.hpp"
#include "testing/limited_process.hpp"
#include "testing/minidump_reader.hpp"
#include "testing/temp_folder.hpp"
#include "testing/upload_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace quen::um::executables::updater::crash_reporting {
namespace {

namespace fs = std::filesystem;

// Flags are matched as substrings of the space-separated list, so one flag name must not occur
// inside another.
bool has_flag(const std::wstring& flags, const wchar_t* flag)
{
    return flags.find(flag) != std::wstring::npos;
}

using test_support::file_bytes;

// handler|database|url|flags|pid file. Starts the handler, optionally kills
// it once to see it restarted, writes the running handler's id, and then
// crashes with an access violation unless told not to.
TARVENDO_TEST_CHILD(client_crash)
{
    // Each failed step returns its own code, 90 to 95, so the parent can tell from the exit code
    // where the child stopped.
    const auto fields = test_support::split_child_argument(child_argument);
    if (fields.size() != 5) {
        return 90;
    }
    const std::wstring& flags = fields[3];
    {
        // The braces end this database object before the handler is started on the same folder.
        const auto database = crash_report_database::initialize(fields[1]);
        if (!database || !database->get_settings()->set_uploads_enabled(!has_flag(flags, L"disabled"))) {
            return 91;
        }
    }
    std::vector<std::string> arguments;
    // By default the handler gets no_rate_limit_argument, so several crashes within an hour each
    // upload; only "limited-rate" keeps the hourly limit.
    if (!has_flag(flags, L"limited-rate")) {
        arguments.push_back(no_rate_limit_argument);
    }
    // These become the only two form fields of the upload, which the first test checks.
    const annotation_map annotations{{"format", "minidump"}, {"pid", std::to_string(GetCurrentProcessId())}};
    crash_reporter_client client;
    // Each wide character is narrowed on its own, so only ASCII URLs pass through intact.
    const std::string url(fields[2].begin(), fields[2].end());
    const bool asynchronous = !has_flag(flags, L"synchronous");
    // Always restartable and without attachments, since a non-empty list makes the start fail. The
    // database folder doubles as the metrics folder.
    if (!client.start_handler(fields[0], fields[1], fields[1], url, annotations, arguments, true, asynchronous,
                              {})) {
        return 92;
    }
    // After an asynchronous start, a handler that cannot run is reported here as 93; a synchronous
    // start fails earlier with 92.
    if (!client.wait_for_handler_start(INFINITE)) {
        return 93;
    }
    // The first handler is killed and waited on for up to 10 s. The id is then polled every 50 ms
    // for up to 30 s until a different non-zero one appears, which happens only after the client's
    // restart.
    if (has_flag(flags, L"kill-handler")) {
        const DWORD first = client.handler_process_id();
        const unique_handle handler(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, first));
        TerminateProcess(handler.get(), 1);
        WaitForSingleObject(handler.get(), 10000);
        if (!test_support::eventually(
                [&] {
                    const DWORD now = client.handler_process_id();
                    return now != first && now != 0;
                },
                std::chrono::seconds(30), std::chrono::milliseconds(50))) {
            return 94;
        }
    }
    // The parent reads this id to wait for the handler that handles the crash, which outlives the
    // child while it uploads.
    std::ofstream(fs::path(fields[4])) << client.handler_process_id();
    if (has_flag(flags, L"no-crash")) {
        return 0;
    }
    *static_cast<volatile int*>(nullptr) = 1;
    // Reached only if the null write above did not crash.
    return 95;
}

// Each test gets its own temp folder; the database, the server's files and the pid files all live
// there.
class CrashReporterClient : public testing::Test {
protected:
    fs::path database() const { return temp_.path() / L"Tarvendo"; }
    fs::path handler() const
    {
        // The handler is taken from beside the test executable, in the build folder.
        return fs::path(test_support::this_executable_path()).parent_path() / L"tarvendo-crash-handler.exe";
    }

    // Runs the client in a child with the limited token (an elevated one
    // would refuse a handler from the build folder), then waits for its
    // handler to finish its uploads and end.
    DWORD run_client(const std::string& url, const std::wstring& flags, const fs::path& handler_path = {})
    {
        // Numbered per run, so a second run in one test never reads the first run's handler id.
        const fs::path pid_file = temp_.path() / (L"handler-" + std::to_wstring(++runs_) + L".pid");
        // The fields are joined by '|' in the order the child splits them. An empty handler_path
        // selects the built handler.
        const std::wstring argument = (handler_path.empty() ? handler() : handler_path).native() + L"|" +
                                      database().native() + L"|" + std::wstring(url.begin(), url.end()) + L"|" +
                                      flags + L"|" + pid_file.native();
        // The child's exit code is returned. After a crash it is 0xC0000005, because the exception
        // filter ends the process with the exception code.
        const DWORD code = test_support::start_limited_child(L"client_crash", argument).wait(120000);
        const std::string pid = file_bytes(pid_file);
        // With no pid file the child stopped before its handler was known, so there is nothing to
        // wait for.
        if (!pid.empty()) {
            // If the handler has already ended, OpenProcess fails and the wait is skipped.
            const unique_handle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(pid))));
            if (process) {
                EXPECT_EQ(WaitForSingleObject(process.get(), 120000), WAIT_OBJECT_0) << "the handler did not end";
            }
        }
        return code;
    }

    std::vector<fs::path> reports(const wchar_t* extension) const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(database() / L"reports")) {
            if (entry.path().extension() == extension) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    std::string url(const test_support::https_upload_server& server) const
    {
        // The host matches the name the server is created with; the path is checked in the first
        // test.
        return "https://updater.localhost:" + std::to_string(server.port()) + "/post/bp/crash/crashpad.php";
    }

    test_support::temp_folder temp_;
    int runs_ = 0;
};

TEST_F(CrashReporterClient, CrashIsDumpedWithItsExceptionAndUploadedOnce)
{
    test_support::https_upload_server server(temp_.path() / L"server", "updater.localhost");
    EXPECT_EQ(run_client(url(server), L""), 0xC0000005u);

    const auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].path, "/post/bp/crash/crashpad.php");
    // Exactly the two annotations the child set, and nothing else.
    EXPECT_EQ(uploads[0].fields.size(), 2u);
    EXPECT_EQ(uploads[0].fields.at("format"), "minidump");
    EXPECT_FALSE(uploads[0].fields.at("pid").empty());
    ASSERT_EQ(uploads[0].files.count("upload_file_minidump"), 1u);
    const auto exception = test_support::read_dumped_exception(uploads[0].files.at("upload_file_minidump"));
    ASSERT_TRUE(exception.has_value());
    EXPECT_EQ(exception->code, 0xC0000005u);
    EXPECT_NE(exception->thread_id, 0u);
    // After a successful upload the dump is no longer in the database.
    EXPECT_TRUE(reports(L".dmp").empty()) << "an uploaded report leaves the database";
}

TEST_F(CrashReporterClient, WithUploadsDisabledNothingIsSentAndTheReportStays)
{
    test_support::https_upload_server server(temp_.path() / L"server", "updater.localhost");
    // With uploads off, the dump and its annotations file both remain.
    EXPECT_EQ(run_client(url(server), L"disabled"), 0xC0000005u);

    EXPECT_TRUE(server.uploads().empty());
    const auto dumps = reports(L".dmp");
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(reports(L".annotations").size(), 1u);
    const auto exception = test_support::read_dumped_exception(file_bytes(dumps[0]));
    ASSERT_TRUE(exception.has_value());
    EXPECT_EQ(exception->code, 0xC0000005u);
}

TEST_F(CrashReporterClient, RateLimitKeepsASecondCrashWithinTheHour)
{
    test_support::https_upload_server server(temp_.path() / L"server", "updater.localhost");
    // The second crash falls within the hour of the first upload, so it is kept and not sent.
    EXPECT_EQ(run_client(url(server), L"limited-rate"), 0xC0000005u);
    EXPECT_EQ(run_client(url(server), L"limited-rate"), 0xC0000005u);

    EXPECT_EQ(server.uploads().size(), 1u);
    EXPECT_EQ(reports(L".annotations").size(), 1u) << "the second report is kept";
}

TEST_F(CrashReporterClient, AReportThatCannotBeSentIsSentAtTheNextStart)
{
    // Port 1 on this machine: the connection is refused at once.
    EXPECT_EQ(run_client("https://updater.localhost:1/post/bp/crash/crashpad.php", L""), 0xC0000005u);
    // The refused upload leaves the report in place for a later run.
    ASSERT_EQ(reports(L".annotations").size(), 1u);

    test_support::https_upload_server server(temp_.path() / L"server", "updater.localhost");
    // This run does not crash, yet its new handler still sends the report left by the first run.
    EXPECT_EQ(run_client(url(server), L"no-crash"), 0u);
    ASSERT_EQ(server.uploads().size(), 1u);
    EXPECT_TRUE(test_support::read_dumped_exception(server.uploads()[0].files.at("upload_file_minidump")));
    EXPECT_TRUE(reports(L".annotations").empty());
}

TEST_F(CrashReporterClient, AHandlerThatDiesIsStartedAgainAndStillDumps)
{
    // Even with the first handler killed, the restarted one writes the dump; uploads are off so it
    // stays countable.
    EXPECT_EQ(run_client("https://updater.localhost:1/", L"disabled kill-handler"), 0xC0000005u);
    EXPECT_EQ(reports(L".annotations").size(), 1u);
}

TEST_F(CrashReporterClient, AHandlerThatCannotRunFailsTheStart)
{
    // A file that is not a program fails the start. Asynchronous starts report this through the
    // wait (93), synchronous ones through start_handler (92), and a missing file behaves like a
    // damaged one.
    const fs::path damaged = temp_.path() / L"damaged-handler.exe";
    std::ofstream(damaged) << "not a program";
    EXPECT_EQ(run_client("https://updater.localhost:1/", L"no-crash", damaged), 93u) << "asynchronous: the wait fails";
    EXPECT_EQ(run_client("https://updater.localhost:1/", L"no-crash synchronous", damaged), 92u);
    EXPECT_EQ(run_client("https://updater.localhost:1/", L"no-crash", temp_.path() / L"missing.exe"), 93u);
}

std::vector<std::string> logged;
// Collects every logged message so the elevated test can check the one refusal.
bool keep_logged(int, const char*, int, std::size_t, const std::string& message)
{
    logged.push_back(message);
    return true;
}

TEST_F(CrashReporterClient, AnElevatedClientStartsNoHandlerFromAFolderOthersCanWrite)
{
    // Only an elevated process checks the handler's folder, so the test has nothing to show
    // otherwise.
    if (!process_is_elevated()) {
        GTEST_SKIP() << "the test process is not elevated";
    }
    set_log_message_handler(&keep_logged);
    logged.clear();
    crash_reporter_client client;
    // The test relies on the build folder being writable by non-administrators.
    EXPECT_FALSE(client.start_handler(handler(), database(), database(), "https://updater.localhost:1/", {}, {}, true,
                                      true, {}));
    // The refused start created no monitor thread, so the wait fails at once.
    EXPECT_FALSE(client.wait_for_handler_start(0));
    set_log_message_handler(nullptr);
    // Exactly one message is logged, and it names the elevated refusal.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("elevated"), std::string::npos) << logged[0];
    // No handler ran, so nothing created the database folder.
    EXPECT_FALSE(fs::exists(database())) << "nothing was started that could have made it";
}

} // namespace
} // namespace quen::um::executables::updater::crash_reporting
