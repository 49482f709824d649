#include "entry/updater_main.hpp"

#include "app/installation_paths.hpp"
#include "branding/product_names.hpp"
#include "entry/startup_steps.hpp"
#include "platform/unique_resource.hpp"
#include "platform/text_encoding.hpp"
#include "testing/case_name.hpp"
#include "testing/child_process.hpp"
#include "testing/eventually.hpp"
#include "testing/file_bytes.hpp"
#include "testing/host_link.hpp"
#include "testing/host_programs.hpp"
#include "testing/mapped_drive.hpp"
#include "testing/product_keys.hpp"
#include "testing/screen_test_support.hpp"
#include "testing/stand_in_control.hpp"
#include "testing/temp_folder.hpp"
#include "testing/unix_program.hpp"
#include "testing/user_shell_folder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <objbase.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

// The whole start-up in a child whose temporary folder (and so its log file)
// is the test's own.
TARVENDO_TEST_CHILD(updater_main)
{
    test_support::use_as_temporary_folder(child_argument);
    return updater_main(GetModuleHandleW(nullptr), L"");
}

// The main thread is already in a single-threaded apartment, so entering the
// multithreaded one fails.
TARVENDO_TEST_CHILD(updater_main_in_single_threaded_apartment)
{
    test_support::use_as_temporary_folder(child_argument);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 2;
    }
    return updater_main(GetModuleHandleW(nullptr), L"");
}

constexpr int security_not_held = 0x5EC;

// Process-wide COM security is set once; start-up's own setting comes too late.
TARVENDO_TEST_CHILD(updater_main_after_com_security)
{
    test_support::use_as_temporary_folder(child_argument);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return 2;
    }
    const auto set_security = [] {
        return CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    };
    if (FAILED(set_security())) {
        return 3;
    }
    if (SUCCEEDED(set_security())) {
        return security_not_held;
    }
    return updater_main(GetModuleHandleW(nullptr), L"");
}

// Start-up with a command line, in the folder "cwd" of the test's own.
TARVENDO_TEST_CHILD(updater_main_with_command_line)
{
    test_support::use_as_temporary_folder(child_argument);
    SetCurrentDirectoryW((fs::path(child_argument) / L"cwd").c_str());
    wchar_t command_line[1024] = {};
    GetEnvironmentVariableW(L"TARVENDO_TEST_UPDATER_COMMAND_LINE", command_line, 1024);
    return updater_main(GetModuleHandleW(nullptr), command_line);
}

// Start-up with a command line and the temporary folder given, whatever it is.
TARVENDO_TEST_CHILD(updater_main_with_temporary_folder)
{
    test_support::use_as_temporary_folder(child_argument);
    wchar_t command_line[1024] = {};
    GetEnvironmentVariableW(L"TARVENDO_TEST_UPDATER_COMMAND_LINE", command_line, 1024);
    return updater_main(GetModuleHandleW(nullptr), command_line);
}

struct window_search {
    DWORD process_id;
    int closed;
};

struct child_end {
    DWORD exit_code;
    int dialogs_closed;
};

BOOL CALLBACK close_fatal_error_window(HWND window, LPARAM parameter)
{
    auto& search = *reinterpret_cast<window_search*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    if (owner == search.process_id && std::wstring_view(title) == L"Tarvendo Anti-Cheat Client") {
        PostMessageW(window, WM_CLOSE, 0, 0);
        ++search.closed;
    }
    return TRUE;
}

// Closes the child's fatal-error dialog, if it shows one, without "OK" (as
// Alt+F4 would), and gives the exit code and how many dialogs were closed.
child_end end_closing_dialogs(const test_support::child_process& child)
{
    int closed = 0;
    test_support::eventually(
        [&] {
            window_search search{child.id(), 0};
            EnumWindows(close_fatal_error_window, reinterpret_cast<LPARAM>(&search));
            closed += search.closed;
            return child.has_ended();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(100));
    return {child.wait(1000), closed};
}

DWORD wait_closing_dialogs(const test_support::child_process& child)
{
    return end_closing_dialogs(child).exit_code;
}

// Runs a child mode of a copy of this program in the folder's "bin", with the
// folder as its temporary folder: start-up writes the crash handler beside
// the program it runs in, and that is never the build folder.
test_support::child_process start_copy(const fs::path& temp, const std::wstring& mode)
{
    const fs::path folder = temp / L"bin";
    fs::create_directories(folder);
    const fs::path copy = folder / L"tarvendo-updater.exe";
    if (!fs::exists(copy)) {
        fs::copy_file(test_support::this_executable_path(), copy);
    }
    return test_support::start_process(copy.native(), L"\"" + copy.native() + L"\" --tarvendo-test-child=" + mode +
                                                          L" \"" + temp.native() + L"\"");
}

// Consent comes from the uninstall entry, so no agreement is asked for.
class UpdaterMain : public testing::Test {
protected:
    // The product key too: a test before may have left it, and whether start-up
    // opened it is what one of these tests looks at.
    void SetUp() override
    {
        test_support::remove_product_keys();
        const std::wstring location = L"C:\\users\\me\\AppData\\Local\\Tarvendo";
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, uninstall_key_path, install_location_value, REG_SZ,
                                  location.c_str(), static_cast<DWORD>((location.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    void TearDown() override { test_support::remove_product_keys(); }

    // What the children, whose temporary folder is the test's, logged.
    std::string log_text() const { return test_support::file_bytes(test_support::log_file_in(temp_.path())); }

    test_support::temp_folder temp_;
};

TEST_F(UpdaterMain, FailedSystemCallEndsWithZeroWhenTheDialogClosesWithoutOk)
{
    // A mutex under the event's name makes the event's creation fail.
    const unique_handle mutex(CreateMutexW(nullptr, FALSE, instance_event_name));
    ASSERT_TRUE(mutex);
    const auto child = start_copy(temp_.path(), L"updater_main");
    EXPECT_EQ(wait_closing_dialogs(child), 0u);

    const std::string log = log_text();
    // Elevated, from a folder that others may write: the handler is not run.
    EXPECT_NE(log.find("[updater-executable] warning: Failed to initialize crash handler: 3\r\n"), std::string::npos)
        << log;
    EXPECT_TRUE(fs::exists(temp_.path() / L"bin" / L"tarvendo-crash-handler.exe"));
    EXPECT_NE(log.find("[updater-executable] error: A fatal error has occurred: "), std::string::npos) << log;
    EXPECT_NE(log.find(std::to_string(0xa05b7ddd199e5f87u) + " (0X80070006)"), std::string::npos) << log;
    // The agreement was never asked for, so its key was never opened.
    unique_hkey product_key;
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, product_key_path, 0, KEY_READ, product_key.put()), ERROR_SUCCESS);
}

// Keeps the installation folder's place free for a test and puts back what
// stood there.
class installation_set_aside {
public:
    explicit installation_set_aside(fs::path path) : path_(std::move(path)), aside_(path_.native() + L".set-aside")
    {
        if (fs::exists(path_)) {
            fs::rename(path_, aside_);
        }
    }
    ~installation_set_aside()
    {
        std::error_code ignored;
        fs::remove(path_, ignored);
        if (fs::exists(aside_, ignored)) {
            fs::rename(aside_, path_, ignored);
        }
    }
    installation_set_aside(const installation_set_aside&) = delete;
    installation_set_aside& operator=(const installation_set_aside&) = delete;

private:
    fs::path path_;
    fs::path aside_;
};

TEST_F(UpdaterMain, OtherFailureEndsWithOneWhenTheDialogClosesWithoutOk)
{
    // A file where the installation folder belongs: the elevated road cannot
    // create the folder, a file-system error and no failed system call.
    const auto installation = get_target_installation_path();
    ASSERT_TRUE(installation.has_value());
    const installation_set_aside set_aside(*installation);
    std::ofstream(*installation) << "not a folder";

    const auto child = start_copy(temp_.path(), L"updater_main");
    EXPECT_EQ(wait_closing_dialogs(child), 1u);

    const std::string log = log_text();
    EXPECT_NE(log.find("[updater-executable] error: A fatal error has occurred: "), std::string::npos) << log;
    EXPECT_NE(log.find("create_directories"), std::string::npos) << log;
    EXPECT_EQ(log.find("(0X"), std::string::npos) << "not a failed system call: " << log;
}

// A file where the product's folder belongs: no log file can be opened, and
// the failure still reaches the user.
TEST_F(UpdaterMain, TemporaryFolderThatCannotHoldTheLogStillShowsTheFatalErrorDialog)
{
    std::ofstream(temp_.path() / L"Tarvendo") << "a file, not a folder";
    const auto child = start_copy(temp_.path(), L"updater_main");
    const child_end end = end_closing_dialogs(child);
    EXPECT_EQ(end.exit_code, 1u);
    EXPECT_GE(end.dialogs_closed, 1);
    EXPECT_TRUE(fs::is_regular_file(temp_.path() / L"Tarvendo"));
}

TEST_F(UpdaterMain, SingleThreadedApartmentEnteredBeforeFailsFast)
{
    const auto child =
        start_copy(temp_.path(), L"updater_main_in_single_threaded_apartment");
    const child_end end = end_closing_dialogs(child);
    EXPECT_EQ(end.exit_code, test_support::fail_fast_exit_code());
    EXPECT_EQ(end.dialogs_closed, 0);
    EXPECT_TRUE(log_text().find("fatal error") == std::string::npos) << "a fail-fast logs nothing";
}

TEST_F(UpdaterMain, SecuritySetBeforeReportsItsSiteAndEndsWithZero)
{
    const auto child = start_copy(temp_.path(), L"updater_main_after_com_security");
    const child_end end = end_closing_dialogs(child);
    if (end.exit_code == security_not_held) {
        // Wine's CoInitializeSecurity accepts every call.
        GTEST_SKIP() << "this platform accepts process-wide COM security more than once";
    }
    EXPECT_EQ(end.exit_code, 0u);
    EXPECT_GE(end.dialogs_closed, 1);
    const std::string log = log_text();
    EXPECT_NE(log.find("[updater-executable] error: A fatal error has occurred: "), std::string::npos) << log;
    EXPECT_NE(log.find(std::to_string(0xedf1a68946c5b0c9u) + " (0X80010119)"), std::string::npos) << log;
}

TEST_F(UpdaterMain, HandlerThatCannotBeWrittenIsLoggedAsStatusFiveAndStartUpCarriesOn)
{
    const unique_handle mutex(CreateMutexW(nullptr, FALSE, instance_event_name));
    ASSERT_TRUE(mutex);
    const fs::path folder = temp_.path() / L"bin";
    fs::create_directories(folder);
    fs::copy_file(test_support::this_executable_path(), folder / L"tarvendo-updater.exe");
    // Wine's processes run as root here: only an immutable folder of the host
    // refuses them a new file.
    const std::string host_folder = test_support::unix_path(folder);
    if (test_support::run_host_program("/usr/bin/chattr", {"+i", host_folder}) != 0) {
        GTEST_SKIP() << "the host cannot make a folder immutable here";
    }
    // The run goes on to the failed event, which shows the dialog.
    EXPECT_EQ(wait_closing_dialogs(start_copy(temp_.path(), L"updater_main")), 0u);
    EXPECT_EQ(test_support::run_host_program("/usr/bin/chattr", {"-i", host_folder}), 0);
    const std::string log = log_text();
    EXPECT_NE(log.find("[updater-executable] warning: Failed to initialize crash handler: 5\r\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("[crash_handler]"), std::string::npos) << log;
    EXPECT_NE(log.find(std::to_string(0xa05b7ddd199e5f87u) + " (0X80070006)"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(folder / L"tarvendo-crash-handler.exe"));
}

// Start-up with no consent stored, in a child. Once the agreement shows, a
// thread of the child writes down what start-up has made by then: whether
// the process has a COM multithreaded apartment (CoGetApartmentType on a
// thread of its own reports one as soon as any thread has entered it) and
// whether "Global\TarvendoUpdater" exists.
TARVENDO_TEST_CHILD(updater_main_asking_consent)
{
    test_support::use_as_temporary_folder(child_argument);
    std::thread watcher([&] {
        const HWND dialog = test_support::wait_for_process_window(GetCurrentProcessId(), 30000);
        APTTYPE type{};
        APTTYPEQUALIFIER qualifier{};
        const HRESULT apartment = CoGetApartmentType(&type, &qualifier);
        const unique_handle event(OpenEventW(SYNCHRONIZE, FALSE, instance_event_name));
        const DWORD event_error = event ? 0 : GetLastError();
        // Written whole under another name first, so that its name tells the
        // test that it is complete.
        const fs::path report = fs::path(child_argument) / L"while_asking.txt";
        const fs::path part = fs::path(child_argument) / L"while_asking.txt.part";
        std::ofstream(part) << (dialog != nullptr) << " " << static_cast<unsigned long>(apartment) << " "
                            << event_error << "\n";
        fs::rename(part, report);
    });
    const int exit_code = updater_main(GetModuleHandleW(nullptr), L"");
    watcher.join();
    return exit_code;
}

class UpdaterMainAgreement : public testing::Test {
protected:
    void SetUp() override { test_support::remove_product_keys(); }
    void TearDown() override { test_support::remove_product_keys(); }

    test_support::temp_folder temp_;
};

TEST_F(UpdaterMainAgreement, CancelEndsWithOneBeforeAnyApartmentOrEventAndStoresNothing)
{
    test_support::run_xdotool("mousemove 0 0");
    const auto child = start_copy(temp_.path(), L"updater_main_asking_consent");
    const HWND dialog = test_support::wait_for_process_window(child.id(), 30000);
    ASSERT_NE(dialog, nullptr) << "the agreement did not show";
    const fs::path report = temp_.path() / L"while_asking.txt";
    ASSERT_TRUE(test_support::eventually([&] { return fs::exists(report); }, std::chrono::seconds(30)))
        << "no report from the child";
    RECT rect{};
    GetWindowRect(dialog, &rect);
    ASSERT_EQ(test_support::run_xdotool(fmt::format("mousemove {} {} click 1", rect.left + 395, rect.top + 455)), 0)
        << "Cancel";
    EXPECT_EQ(child.wait(), 1u);

    std::ifstream in(report);
    int dialog_seen = 0;
    unsigned long apartment = 0;
    DWORD event_error = 0;
    ASSERT_TRUE(in >> dialog_seen >> apartment >> event_error) << "no report from the child";
    EXPECT_EQ(dialog_seen, 1);
    EXPECT_EQ(apartment, static_cast<unsigned long>(CO_E_NOTINITIALIZED)) << "no COM apartment while asking";
    EXPECT_EQ(event_error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "no instance event while asking";

    const unique_handle event(OpenEventW(SYNCHRONIZE, FALSE, instance_event_name));
    EXPECT_FALSE(event);
    DWORD type = 0;
    EXPECT_NE(RegGetValueW(HKEY_CURRENT_USER, product_key_path, consent_value_name, RRF_RT_ANY, &type, nullptr,
                           nullptr),
              ERROR_SUCCESS)
        << "a declined agreement stores no consent";
}

struct hand_over_case : test_support::named_case {
    const wchar_t* core_exit;
    bool installed_core;
    bool logged;
};

class UpdaterMainHandOver : public UpdaterMain, public testing::WithParamInterface<hand_over_case> {
protected:
    void SetUp() override
    {
        UpdaterMain::SetUp();
        const auto installation = get_target_installation_path();
        ASSERT_TRUE(installation);
        installed_core_ = *installation / runtime_folder_name / core_image_name;
        remove_installed_core();
    }
    void TearDown() override
    {
        remove_installed_core();
        UpdaterMain::TearDown();
    }
    void remove_installed_core()
    {
        std::error_code ignored;
        fs::remove(installed_core_, ignored);
    }

    fs::path installed_core_;
};

// A core runs: the elevated start-up starts the installation's own core image
// once more with the "-u" pairs, waits for it, and logs an exit code it does
// not expect. A core image in its current folder's "runtime" folder, which
// whoever started it chose, is never started.
TEST_P(UpdaterMainHandOver, HandsTheUpdatePairsToTheInstalledCoreImage)
{
    const fs::path bin = fs::path(test_support::this_executable_path()).parent_path();
    const fs::path running_core = temp_.path() / L"old" / core_image_name;
    fs::create_directories(running_core.parent_path());
    fs::copy_file(bin / L"tarvendo_idle_process.exe", running_core);
    const auto running = test_support::start_process(running_core.native(), L"\"" + running_core.native() + L"\"");

    const fs::path planted = temp_.path() / L"cwd" / runtime_folder_name / core_image_name;
    test_support::install_stand_in(planted);
    if (GetParam().installed_core) {
        test_support::install_stand_in(installed_core_);
    }
    const fs::path record = temp_.path() / L"core.txt";
    const test_support::stand_in_steps steps(
        fs::path(core_image_name).stem().native(),
        L"record=" + record.native() + L";signal=TarvendoMediator;after_ms=500;exit=" + GetParam().core_exit);
    SetEnvironmentVariableW(L"TARVENDO_TEST_UPDATER_COMMAND_LINE", L"-x -u tarvendo://a -y");
    const auto child = test_support::start_child(L"updater_main_with_command_line", temp_.path().native());
    SetEnvironmentVariableW(L"TARVENDO_TEST_UPDATER_COMMAND_LINE", nullptr);

    // What the start road does afterwards is not looked at here. Each run
    // of the stand-in writes its record in one go, closed by "end"; without
    // an installed core, the child's end shows that the hand-over is over.
    if (GetParam().installed_core) {
        EXPECT_TRUE(test_support::eventually([&] { return !test_support::read_stand_in_records(record).empty(); },
                                             std::chrono::seconds(30)));
    }
    end_closing_dialogs(child);
    const auto records = test_support::read_stand_in_records(record);
    if (GetParam().installed_core) {
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].at("command_line"),
                  to_utf8(L"\"" + installed_core_.native() + L"\" --protected --update -u tarvendo://a"));
    } else {
        EXPECT_TRUE(records.empty()) << records[0].at("command_line");
    }
    EXPECT_FALSE(running.has_ended()) << "the running core is left alone";
    running.terminate();

    const std::string line = std::string("[updater-executable] warning: Updater received unexpected exit code from core: ") +
        to_utf8(GetParam().core_exit);
    const std::string log = log_text();
    EXPECT_EQ(log.find(line) != std::string::npos, GetParam().logged) << log;
}

INSTANTIATE_TEST_SUITE_P(ExitCodes, UpdaterMainHandOver,
                         testing::Values(hand_over_case{"TakenOver", L"0", true, false},
                                         hand_over_case{"Unexpected", L"5", true, true},
                                         hand_over_case{"OnlyInTheCurrentFolder", L"5", false, false}),
                         test_support::case_name());

std::optional<std::wstring> url_handler_command()
{
    wchar_t buffer[1024] = {};
    DWORD size = sizeof(buffer);
    if (RegGetValueW(HKEY_CLASSES_ROOT, L"tarvendo\\shell\\open\\command", nullptr, RRF_RT_REG_SZ, nullptr, buffer,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(buffer);
}

void restore_url_handler(const std::optional<std::wstring>& command)
{
    if (!command) {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, L"tarvendo");
        return;
    }
    RegSetKeyValueW(HKEY_CLASSES_ROOT, L"tarvendo\\shell\\open\\command", nullptr, REG_SZ, command->c_str(),
                    static_cast<DWORD>((command->size() + 1) * sizeof(wchar_t)));
}

enum class setting { local_app_data, temporary_folder };

// Where a setting is pointed and what is found there beforehand: someone
// else's folder, whose files must stay.
struct redirection_case : test_support::named_case {
    setting redirected;
    std::function<fs::path(const fs::path& temp)> folder;
    bool accepted;
    // What the refusal says after "is refused: ", where a case looks at it.
    const char* reason = nullptr;
};

fs::path windows_folder_path()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    return fs::path(std::wstring(buffer, GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1)));
}

// The folders the cases make outside the test's own.
const fs::path program_data_folder = L"C:\\ProgramData\\Tarvendo Test Redirected";
const fs::path other_profile_folder = L"C:\\users\\tarvendo-redirected-other";
const fs::path outside_profiles_folder = L"C:\\Tarvendo Test Local Data";
const fs::path drive_folder = L"C:\\tarvendo-test-redirected-drive";
// The drive letter of a case that maps one, for as long as the case runs.
std::optional<test_support::mapped_drive> case_drive;
fs::path windows_test_folder() { return windows_folder_path() / L"tarvendo-test-redirected"; }
fs::path own_test_folder() { return test_support::own_profile_folder() / L"Tarvendo Test Redirected"; }

class UpdaterMainRedirected : public UpdaterMain, public testing::WithParamInterface<redirection_case> {
protected:
    void SetUp() override
    {
        UpdaterMain::SetUp();
        url_handler_ = url_handler_command();
        fs::create_directories(own_test_folder());
    }
    void TearDown() override
    {
        restore_url_handler(url_handler_);
        std::error_code ignored;
        case_drive.reset();
        for (const fs::path& made : {program_data_folder, other_profile_folder, outside_profiles_folder, drive_folder,
                                     windows_test_folder(), own_test_folder()}) {
            fs::remove_all(made, ignored);
        }
        UpdaterMain::TearDown();
    }

    std::optional<std::wstring> url_handler_;
};

// The elevated updater, started with the uninstall switch (a refused case) or
// without (an accepted one, whose copy in the relaunch folder ends at once):
// a refused folder ends the run with the fatal error before anything is
// created, registered or removed there, and someone else's files stay.
TEST_P(UpdaterMainRedirected, RefusedFoldersAreLeftAsTheyWereAndAcceptedOnesWork)
{
    const redirection_case& c = GetParam();
    const fs::path folder = c.folder(temp_.path());
    const fs::path product = folder / L"Tarvendo";
    const fs::path precious = product / (c.redirected == setting::temporary_folder ? L"relaunch" : L"") /
                              L"someone-elses.txt";
    if (!c.accepted) {
        fs::create_directories(product / L"sub");
        test_support::write_bytes(precious, "precious");
        test_support::write_bytes(product / L"sub" / L"x.txt", "precious");
    }
    std::optional<test_support::redirected_shell_folder> shell_folder;
    if (c.redirected == setting::local_app_data) {
        shell_folder.emplace(L"Local AppData", folder);
    }
    const fs::path child_temp = c.redirected == setting::temporary_folder ? folder : temp_.path();

    SetEnvironmentVariableW(L"TARVENDO_TEST_UPDATER_COMMAND_LINE", c.accepted ? L"-x" : L"--uninstall");
    const auto child = test_support::start_child(L"updater_main_with_temporary_folder", child_temp.native());
    SetEnvironmentVariableW(L"TARVENDO_TEST_UPDATER_COMMAND_LINE", nullptr);
    const child_end end = end_closing_dialogs(child);

    if (c.accepted) {
        EXPECT_EQ(end.dialogs_closed, 0) << log_text();
        if (c.redirected == setting::local_app_data) {
            EXPECT_TRUE(fs::is_directory(product)) << "the set-up makes the folder where the setting says";
            EXPECT_EQ(url_handler_command(),
                      std::optional<std::wstring>(L"\"" + (product / L"tarvendo-updater.exe").native() +
                                                  L"\" -u \"%1\""));
        } else {
            EXPECT_TRUE(fs::is_directory(product / L"relaunch")) << "the copy is made where the setting says";
        }
        return;
    }
    EXPECT_EQ(end.exit_code, 1u);
    EXPECT_GE(end.dialogs_closed, 1) << "the fatal-error dialog";
    EXPECT_EQ(test_support::file_bytes(precious), "precious");
    EXPECT_EQ(test_support::file_bytes(product / L"sub" / L"x.txt"), "precious");
    EXPECT_EQ(url_handler_command(), url_handler_) << "the machine's URL handler is left alone";
    wchar_t location[MAX_PATH] = {};
    DWORD size = sizeof(location);
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, uninstall_key_path, install_location_value, RRF_RT_REG_SZ, nullptr,
                           location, &size),
              ERROR_SUCCESS)
        << "the uninstall entry stays";
    if (c.redirected == setting::local_app_data) {
        EXPECT_NE(log_text().find("A fatal error has occurred: The installation folder \"" +
                                  to_utf8(product.native()) + "\" is refused: " + (c.reason ? c.reason : "")),
                  std::string::npos)
            << log_text();
    } else {
        // Nothing is written into a refused temporary folder, not even the log.
        EXPECT_FALSE(fs::exists(product / L"logs"));
        EXPECT_FALSE(fs::exists(product / L"settings.dat"));
    }
}

fs::path linked_to_program_data(const fs::path& temp)
{
    fs::create_directories(program_data_folder);
    const fs::path link = own_test_folder() / L"linked";
    test_support::make_host_symbolic_link(program_data_folder, link);
    (void)temp;
    return link;
}

fs::path root_of_a_mapped_drive(const fs::path&)
{
    fs::create_directories(drive_folder);
    case_drive.emplace(drive_folder);
    return case_drive->root();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, UpdaterMainRedirected,
    testing::Values(
        redirection_case{"LocalAppDataIntoProgramData", setting::local_app_data,
                         [](const fs::path&) { return program_data_folder; }, false},
        redirection_case{"LocalAppDataIntoTheWindowsFolder", setting::local_app_data,
                         [](const fs::path&) { return windows_test_folder(); }, false},
        redirection_case{"LocalAppDataIntoAnotherProfile", setting::local_app_data,
                         [](const fs::path&) { return other_profile_folder / L"AppData" / L"Local"; }, false},
        redirection_case{"LocalAppDataThroughALink", setting::local_app_data, linked_to_program_data, false},
        // Outside every profile and every folder of the machine.
        redirection_case{"LocalAppDataAtTheRootOfADrive", setting::local_app_data, root_of_a_mapped_drive, false,
                         "it lies outside the user's own profile"},
        redirection_case{"LocalAppDataInAFolderOfTheDrive", setting::local_app_data,
                         [](const fs::path&) { return outside_profiles_folder; }, false,
                         "it lies outside the user's own profile"},
        redirection_case{"LocalAppDataBelowTheProfile", setting::local_app_data,
                         [](const fs::path&) { return own_test_folder(); }, true},
        redirection_case{"TemporaryFolderIntoTheWindowsFolder", setting::temporary_folder,
                         [](const fs::path&) { return windows_test_folder(); }, false},
        redirection_case{"TemporaryFolderIntoProgramData", setting::temporary_folder,
                         [](const fs::path&) { return program_data_folder; }, false},
        redirection_case{"TemporaryFolderThroughALink", setting::temporary_folder, linked_to_program_data, false},
        redirection_case{"TemporaryFolderBelowTheProfile", setting::temporary_folder,
                         [](const fs::path&) { return own_test_folder(); }, true}),
    test_support::case_name());

} // namespace
} // namespace quen::um::executables::updater
