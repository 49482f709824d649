/*
 * Runs the crash handler's start end to end: a copy of this test program runs as a child, calls
 * initialize_crash_handler, and exits with the status it got. The fixture gives each case its own
 * program folder and its own temporary folder through TMP and TEMP. It also waits for the handler
 * process named in a pid file before any result is inspected. The cases cover extraction, a
 * damaged handler, a refused elevated start, a missing temporary folder, an unwritable folder, a
 * full disk and an upload to a local HTTPS server. A second child drives the log hook directly.
 */
#include "app/crash_reporter_start.hpp"

#include "app/build_settings.hpp"
#include "crash_reporting/log_message.hpp"
#include "platform/resource_bytes.hpp"
#include "platform/text_encoding.hpp"
#include "testing/child_argument.hpp"
#include "testing/child_process.hpp"
#include "testing/file_bytes.hpp"
#include "testing/file_size_limit.hpp"
#include "testing/folder_snapshot.hpp"
#include "testing/host_programs.hpp"
#include "testing/limited_process.hpp"
#include "testing/minidump_reader.hpp"
#include "testing/temp_folder.hpp"
#include "testing/unix_program.hpp"
#include "testing/upload_server.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

using test_support::file_bytes;

// module|collection host|action|pid file. The module whose resource is used
// is this program ("self") or one without any ("other"); an empty host is
// the built-in one. "crash" writes the handler's id and then crashes.
TARVENDO_TEST_CHILD(crash_handler_start)
{
    const auto fields = test_support::split_child_argument(child_argument);
    // Exactly four '|'-separated fields are expected. The 90 returned otherwise lies outside the
    // status values 0 to 6, so a malformed call is never read as a start result.
    if (fields.size() != 4) {
        return 90; // no status of the start
    }
    // kernel32.dll is already loaded and serves as the module without an "EXE" 102 resource that
    // the "other" cases rely on.
    const HINSTANCE module = fields[0] == L"self" ? GetModuleHandleW(nullptr) : GetModuleHandleW(L"kernel32.dll");
    crash_reporter_client client;
    // An empty host field selects the two-argument overload and with it the built-in collection
    // host; any other host goes in as UTF-8.
    const int status = fields[1].empty() ? initialize_crash_handler(module, client, "updater")
                                         : initialize_crash_handler(module, client, "updater", to_utf8(fields[1]));
    // The crash comes only after a successful start, so a handler is there to catch it. Its
    // process id is written first so the parent can wait for that process to end.
    if (fields[2] == L"crash" && status == crash_handler_started) {
        std::ofstream(fs::path(fields[3])) << client.handler_process_id();
        *static_cast<volatile int*>(nullptr) = 1;
    }
    return status;
}

// Logs one message of each severity through the hook, then a fatal one
// through the crash library; 0 when every call came back with true.
TARVENDO_TEST_CHILD(crash_log_hook)
{
    // Severities -1 to 5 cover the four that the hook logs (1 to 4 in the check below) and values
    // on both sides that it must ignore. Each call must still answer true.
    int failures = 0;
    for (int severity = -1; severity <= 5; ++severity) {
        const std::string message = "[library prefix] message " + std::to_string(severity) + "\n";
        failures += crash_handler_log_message(severity, "file.cc", 12, 17, message) ? 0 : 1;
    }
    // A fatal message goes through the library's own macro with the hook installed. Reaching the
    // return shows the process is not ended after it.
    crash_reporting::set_log_message_handler(&crash_handler_log_message);
    TARVENDO_CRASH_LOG(crash_reporting::log_fatal, "fatal but carrying on");
    return failures;
}

// Sets TMP and TEMP for the children this process starts, and puts back what
// was there.
class temporary_folder_for_children {
public:
    // Each variable's old value is saved before it is overwritten. A length of 0, whether unset or
    // empty, is saved as no value, and the destructor then deletes that variable again.
    explicit temporary_folder_for_children(const fs::path& folder)
    {
        for (const wchar_t* name : {L"TMP", L"TEMP"}) {
            wchar_t value[32768];
            const DWORD length = GetEnvironmentVariableW(name, value, 32768);
            saved_.emplace_back(name, length == 0 ? std::nullopt : std::optional<std::wstring>(value));
            SetEnvironmentVariableW(name, folder.c_str());
        }
    }
    ~temporary_folder_for_children()
    {
        for (const auto& [name, value] : saved_) {
            SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
        }
    }

private:
    // The names point at the string literals of the constructor's list, so they stay valid for the
    // object's whole life.
    std::vector<std::pair<const wchar_t*, std::optional<std::wstring>>> saved_;
};

std::string own_resource()
{
    // The test program's own "EXE" 102 bytes are what an extraction must reproduce. The result is
    // an empty string, after a failed expectation, when the resource is missing.
    const auto bytes = find_resource_bytes(GetModuleHandleW(nullptr), 102, L"EXE");
    EXPECT_TRUE(bytes);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()) : std::string();
}

// Every case runs a copy of this program from a folder of its own, with a
// temporary folder of its own: the handler is written beside the copy, and
// the database and the log file land in the test's folder.
class CrashHandlerStart : public testing::Test {
protected:
    void SetUp() override
    {
        // copy_file does not create parent folders, so folder_ must exist before the program is
        // copied into it.
        fs::create_directories(folder_);
        fs::create_directories(tmp_);
        fs::copy_file(test_support::this_executable_path(), copy_);
    }

    std::map<std::wstring, std::wstring> environment() const { return {{L"TMP", tmp_}, {L"TEMP", tmp_}}; }

    std::wstring argument(const std::wstring& module, const std::wstring& host = {},
                          const std::wstring& action = L"return") const
    {
        // The fields go in the order the child splits them, and the pid file is always named even
        // when only the crash action uses it.
        return module + L"|" + host + L"|" + action + L"|" + pid_file().native();
    }

    // With the limited token, as a non-elevated updater runs.
    DWORD run_limited(const std::wstring& argument, std::map<std::wstring, std::wstring> variables = {})
    {
        // map::merge keeps keys already present, so a case's own TMP or TEMP, as in the
        // missing-folder case, wins over the fixture's.
        variables.merge(environment());
        const DWORD code =
            test_support::start_limited_copy(copy_, L"crash_handler_start", argument, variables).wait(120000);
        // Only the crash action writes the pid file, so only then is there a handler process to
        // wait for before the results are read.
        wait_for_handler();
        return code;
    }

    // The handler ends after its client; a test looks at its work only then.
    void wait_for_handler() const
    {
        const std::string pid = file_bytes(pid_file());
        if (!pid.empty()) {
            // OpenProcess can fail once the handler has already ended; then there is nothing left
            // to wait for.
            const unique_handle handler(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(pid))));
            if (handler) {
                EXPECT_EQ(WaitForSingleObject(handler.get(), 120000), WAIT_OBJECT_0) << "the handler did not end";
            }
        }
    }

    fs::path handler() const { return folder_ / L"tarvendo-crash-handler.exe"; }
    fs::path pid_file() const { return temp_.path() / L"handler.pid"; }
    std::string log() const { return file_bytes(test_support::log_file_in(tmp_)); }

    test_support::temp_folder temp_;
    // Members are initialised in declaration order, so temp_ exists before folder_, tmp_ and copy_
    // are built from its path.
    fs::path folder_ = temp_.path() / L"bin";
    fs::path tmp_ = temp_.path() / L"tmp";
    fs::path copy_ = folder_ / L"tarvendo-updater.exe";
};

// The second run must find the handler already present and leave its write time unchanged. A clean
// start sends nothing through the crash library's hook.
TEST_F(CrashHandlerStart, FirstRunWritesTheHandlerByteForByteAndASecondLeavesIt)
{
    const std::string payload = own_resource();
    ASSERT_GT(payload.size(), 100000u) << "the resource is the real handler program";
    EXPECT_EQ(run_limited(argument(L"self")), static_cast<DWORD>(crash_handler_started));
    ASSERT_TRUE(fs::exists(handler()));
    EXPECT_EQ(file_bytes(handler()), payload);
    const auto written = fs::last_write_time(handler());

    EXPECT_EQ(run_limited(argument(L"self")), static_cast<DWORD>(crash_handler_started));
    EXPECT_EQ(fs::last_write_time(handler()), written);
    EXPECT_EQ(log().find("[crash_handler]"), std::string::npos) << log();
}

TEST_F(CrashHandlerStart, MissingHandlerAndNoResourceGivesFiveBeforeTheHook)
{
    // The status is returned before the temporary folder is asked for, so the product's subfolder
    // never appears under tmp_.
    EXPECT_EQ(run_limited(argument(L"other")), static_cast<DWORD>(crash_handler_extraction_failed));
    EXPECT_FALSE(fs::exists(handler()));
    EXPECT_FALSE(fs::exists(tmp_ / L"Tarvendo")) << "no database before the handler exists";
}

TEST_F(CrashHandlerStart, DamagedHandlerIsUsedUnchangedAndItsFailureIsLogged)
{
    // Any file at the handler's name counts as present, so these bytes are never replaced.
    // Starting them fails in the wait, status 4, and the library's error reaches the log through
    // the hook.
    std::ofstream(handler(), std::ios::binary) << "damaged or from another build";
    EXPECT_EQ(run_limited(argument(L"self")), static_cast<DWORD>(crash_handler_wait_failed));
    EXPECT_EQ(file_bytes(handler()), "damaged or from another build");
    EXPECT_NE(log().find("[crash_handler] error: ["), std::string::npos) << log();
}

TEST_F(CrashHandlerStart, ElevatedStartFromAFolderOthersCanWriteGivesThreeAndSaysWhy)
{
    // This process is elevated under Wine; its child inherits the token and,
    // for its start, this process's temporary folder.
    DWORD code = 0;
    {
        // start_process takes no environment map, so TMP and TEMP are set in this process around
        // the start and restored when the scope ends.
        const temporary_folder_for_children variables(tmp_);
        code = test_support::start_process(copy_.native(), L"\"" + copy_.native() +
                                                               L"\" --tarvendo-test-child=crash_handler_start \"" +
                                                               argument(L"self") + L"\"")
                   .wait();
    }
    // Status 3: the start itself is refused after the handler was written, and the hook logs why.
    EXPECT_EQ(code, static_cast<DWORD>(crash_handler_start_failed));
    EXPECT_TRUE(fs::exists(handler()));
    EXPECT_NE(log().find("[crash_handler] error: ["), std::string::npos) << log();
    EXPECT_NE(log().find(" elevated: its folder can be written by others than administrators\n"), std::string::npos)
        << log();
}

TEST_F(CrashHandlerStart, NoTemporaryFolderGivesSixAndCreatesNoDatabase)
{
    // TMP and TEMP name a folder that does not exist. Asking for the product temporary folder
    // fails, giving status 6, and that folder is never created.
    const fs::path missing = temp_.path() / L"missing";
    EXPECT_EQ(run_limited(argument(L"self"), {{L"TMP", missing}, {L"TEMP", missing}}),
              static_cast<DWORD>(crash_handler_no_temp_directory));
    EXPECT_TRUE(fs::exists(handler())) << "the handler is written before the temporary folder is asked for";
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(CrashHandlerStart, UnwritableFolderGivesFive)
{
    // Wine's processes run as root here, so only an immutable folder of the
    // host refuses them a new file.
    const std::string folder = test_support::unix_path(folder_);
    // chattr +i on the host path makes the bin folder refuse new entries. A host that cannot do
    // this skips the case instead of failing it.
    if (test_support::run_host_program("/usr/bin/chattr", {"+i", folder}) != 0) {
        GTEST_SKIP() << "the host cannot make a folder immutable here";
    }
    EXPECT_EQ(run_limited(argument(L"self")), static_cast<DWORD>(crash_handler_extraction_failed));
    EXPECT_FALSE(fs::exists(handler()));
    // The flag is cleared again so that the temporary folder can be removed afterwards.
    EXPECT_EQ(test_support::run_host_program("/usr/bin/chattr", {"-i", folder}), 0);
}

// The drive fills up while the handler is written: neither the handler nor a
// part of it stays, so the next start writes it whole.
TEST_F(CrashHandlerStart, FullDiskGivesFiveAndLeavesNothingBesideTheProgram)
{
    // The resource must be larger than the 1 << 20 = 1048576-byte file-size limit below, or the
    // write would fit and not fail.
    ASSERT_GT(own_resource().size(), std::size_t{1} << 20);
    EXPECT_EQ(test_support::run_child_with_file_size_limit(copy_, L"crash_handler_start", argument(L"self"), 1 << 20),
              crash_handler_extraction_failed);
    // Only the program copy is left in the folder: neither a handler nor a partly written file.
    EXPECT_EQ(test_support::folder_entry_names(folder_), std::vector<std::wstring>{copy_.filename().wstring()});

    // Without the limit, the next run writes the handler whole and starts it.
    EXPECT_EQ(run_limited(argument(L"self")), static_cast<DWORD>(crash_handler_started));
    EXPECT_TRUE(file_bytes(handler()) == own_resource());
}

TEST_F(CrashHandlerStart, CrashIsUploadedWithTheFourAnnotationsAndTheDump)
{
    // The URL is the database name, a dot and the host. With "updater" and "localhost:port" it
    // becomes "updater.localhost:port", which this server answers.
    test_support::https_upload_server server(temp_.path() / L"server", "updater.localhost");
    const std::wstring host = L"localhost:" + std::to_wstring(server.port());
    // The child exits with the access-violation code of its null write, which shows it crashed
    // after a successful start.
    EXPECT_EQ(run_limited(argument(L"self", host, L"crash")), 0xC0000005u);

    const auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].path, "/post/bp/crash/crashpad.php");
    // Exactly four form fields, so nothing is sent beyond the annotations the start sets.
    EXPECT_EQ(uploads[0].fields.size(), 4u);
    EXPECT_EQ(uploads[0].fields.at("format"), "minidump");
    EXPECT_EQ(uploads[0].fields.at("product"), "Tarvendo Anti-Cheat Client");
    EXPECT_EQ(uploads[0].fields.at("version"), to_utf8(build_revision));
    const std::string guid = uploads[0].fields.at("guid");
    EXPECT_TRUE(std::regex_match(guid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << guid;
    EXPECT_NE(guid, "00000000-0000-0000-0000-000000000000");
    ASSERT_EQ(uploads[0].files.count("upload_file_minidump"), 1u);
    // The minidump's recorded exception must be that same access violation.
    const auto exception = test_support::read_dumped_exception(uploads[0].files.at("upload_file_minidump"));
    ASSERT_TRUE(exception.has_value());
    EXPECT_EQ(exception->code, 0xC0000005u);
}

TEST(CrashHandlerGuid, LowerCaseHexWithoutBracesOrZerosOnFailure)
{
    // Mixed-case inputs show the output is lower case either way, and Data4 bytes below 0x10 keep
    // their leading zero: 0x0a gives "0a".
    const GUID guid{0x0123ABCD, 0x89ab, 0xCDEF, {0x00, 0x01, 0x02, 0x03, 0x0a, 0x0b, 0xfc, 0xfd}};
    EXPECT_EQ(format_guid_annotation(S_OK, guid), "0123abcd-89ab-cdef-0001-02030a0bfcfd");
    // Any failed creation result ignores the GUID's contents.
    EXPECT_EQ(format_guid_annotation(E_OUTOFMEMORY, guid), "00000000-0000-0000-0000-000000000000");
}

TEST(CrashHandlerLogHook, SeverityDecidesTheLevelAndAFatalMessageDoesNotEndTheProcess)
{
    test_support::temp_folder temp;
    DWORD code = 0;
    {
        const temporary_folder_for_children variables(temp.path());
        // The child inherits TMP and TEMP set to temp, so its log file is written there.
        code = test_support::start_child(L"crash_log_hook").wait();
    }
    EXPECT_EQ(code, 0u) << "every severity is handled, and the fatal one returns";

    const std::string log = file_bytes(test_support::log_file_in(temp.path()));
    const std::pair<int, const char*> written[] = {{1, "warning"}, {2, "error"}, {3, "error"}, {4, "critical"}};
    for (const auto& [severity, level] : written) {
        // Each line keeps the message's own "\n" before the logger's "\r\n", which gives the empty
        // line. Severities 2 and 3 both come out as error.
        EXPECT_NE(log.find(std::string("[crash_handler] ") + level + ": [library prefix] message " +
                           std::to_string(severity) + "\n\r\n"),
                  std::string::npos)
            << severity << "\n" << log;
    }
    // The hook ignores -1, 0 and 5, so their text never reaches the log.
    for (const int severity : {-1, 0, 5}) {
        EXPECT_EQ(log.find("message " + std::to_string(severity) + "\n"), std::string::npos) << log;
    }
    // The library's fatal message arrives at critical level with its own bracketed prefix, and the
    // process lived on to log it whole.
    EXPECT_NE(log.find("[crash_handler] critical: ["), std::string::npos) << log;
    EXPECT_NE(log.find("fatal but carrying on\n\r\n"), std::string::npos) << log;
}

} // namespace
} // namespace quen::um::executables::updater
