/*
 * Runs update_and_launch in a child process against a loopback HTTP server, then checks what was
 * mirrored, installed, started or restarted through the record files that the helper programs
 * installed under the installer, core and updater names write. SetUp wipes the target
 * installation, installs those three helpers, creates the instance event already set, and sets the
 * variables the child reads. A test may change the installer's or the core's steps before start().
 * The child turns an escaping exception into error.txt and exit code 3. Background tests also run
 * an "old core" whose process identifier the child reads.
 */
#include "update/update_and_launch.hpp"
#include "testing/update/log_count_test_support.hpp"

#include "app/installation_paths.hpp"
#include "app/logger.hpp"
#include "platform/unique_resource.hpp"
#include "platform/text_encoding.hpp"
#include "testing/child_process.hpp"
#include "testing/eventually.hpp"
#include "testing/file_bytes.hpp"
#include "testing/loopback_server.hpp"
#include "testing/stand_in_control.hpp"
#include "testing/tar_blocks.hpp"
#include "testing/temp_folder.hpp"
#include "testing/screen_test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The child opens this event as its instance event. SetUp creates it manual-reset and already set,
// so a test can see whether the sequence reset it, which only the restart path does.
constexpr wchar_t instance_event_name[] = L"TarvendoTestUpdateAndLaunchInstance";
// The child's exit code when update_and_launch throws. Tests that expect an exception compare the
// child's exit code with it and read error.txt for the message.
constexpr DWORD child_exit_on_error = 3;
// Signals the client-started event and then exits 0. Launch's wait therefore ends on its first
// handle, and the run returns normally without a failure report.
constexpr wchar_t default_core_steps[] = L"signal=Global\\TarvendoClientStarted;exit=0";

// Gives an empty string both when the variable is absent (the call returns 0) and when it needs
// 4096 or more characters. In that case the call returns the required size, for example 4097,
// which fails the check.
std::wstring variable(const wchar_t* name)
{
    wchar_t buffer[4096] = {};
    const DWORD length = GetEnvironmentVariableW(name, buffer, 4096);
    return length < 4096 ? std::wstring(buffer, length) : std::wstring();
}

using test_support::count_in_log;
using test_support::file_bytes;

// The sequence in a child of its own, since its exit paths end the process, set
// "SID" and show windows. It runs in the folder it is given (the test's),
// and takes the rest from variables the test sets.
TARVENDO_TEST_CHILD(update_and_launch)
{
    // Started before the sequence opens any window of its own.
    test_support::start_gdiplus_for_tests();
    // The folder given is the test's temporary folder. The core inherits it, since launch names no
    // current folder for it, and a test checks this.
    SetCurrentDirectoryW(child_argument.c_str());
    updater_context context;
    context.command_line = variable(L"TARVENDO_TEST_COMMAND_LINE");
    // The fixture filled this path before starting the child. An empty path is used only when none
    // is configured.
    context.installation_path = get_target_installation_path().value_or(fs::path());
    context.instance_state = instance_created;
    // Modify-state access lets restart_installed_updater reset the event. Synchronize access lets
    // it be waited on.
    context.instance_event.reset(OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, instance_event_name));
    context.module_instance = GetModuleHandleW(nullptr);
    // wcstoul of the fixture's "0" gives 0, which selects interactive mode. A real identifier from
    // start_old_core selects background mode.
    context.core_process_id = static_cast<std::uint32_t>(std::wcstoul(variable(L"TARVENDO_TEST_CORE_PID").c_str(),
                                                                       nullptr, 10));
    server_settings settings;
    settings.base_url = to_utf8(variable(L"TARVENDO_TEST_BASE_URL"));
    // The loopback server speaks plain HTTP.
    settings.use_tls = false;
    try {
        update_and_launch(context, settings);
    } catch (const std::exception& e) {
        // Binary mode writes the exception text byte for byte into the folder that error_text()
        // reads.
        std::ofstream(fs::path(child_argument) / L"error.txt", std::ios::binary) << e.what();
        return child_exit_on_error;
    }
    return 0;
}

class UpdateAndLaunch : public testing::Test {
protected:
    void SetUp() override
    {
        const auto installation = get_target_installation_path();
        ASSERT_TRUE(installation);
        installation_ = *installation;
        runtime_ = installation_ / L"runtime";
        std::error_code ignored;
        // Each test starts without an installation or a runtime mirror. Several tests rely on
        // runtime_ not existing unless a launch created it.
        fs::remove_all(installation_, ignored);
        for (const wchar_t* name : {L"tarvendo-driver-installer.exe", L"tarvendo-anti-cheat.exe", L"tarvendo-updater.exe"}) {
            test_support::install_stand_in(installation_ / name);
        }
        // Manual reset and initially signalled. Only a reset by the child clears it, and
        // instance_event_is_set() reads that back.
        instance_event_.reset(CreateEventW(nullptr, TRUE, TRUE, instance_event_name));
        ASSERT_TRUE(instance_event_);
        SetEnvironmentVariableW(L"TARVENDO_TEST_COMMAND_LINE", L"-x -y");
        // Interactive mode unless a test sets an identifier.
        SetEnvironmentVariableW(L"TARVENDO_TEST_CORE_PID", L"0");
        installer_steps(L"exit=0");
        core_steps(default_core_steps);
        // The updater helper only records its run. A record appears only when the restart path
        // started it through the command interpreter.
        updater_steps_.emplace(L"tarvendo-updater", L"record=" + updater_record_.native());
    }

    void TearDown() override
    {
        for (const wchar_t* name : {L"TARVENDO_TEST_COMMAND_LINE", L"TARVENDO_TEST_CORE_PID", L"TARVENDO_TEST_BASE_URL"}) {
            SetEnvironmentVariableW(name, nullptr);
        }
        std::error_code ignored;
        fs::remove_all(installation_, ignored);
    }

    void installer_steps(const std::wstring& steps)
    {
        // The previous steps end, removing their effect, before the new ones are set up.
        installer_steps_.reset();
        installer_steps_.emplace(L"tarvendo-driver-installer", L"record=" + installer_record_.native() + L";" + steps);
    }
    void core_steps(const std::wstring& steps)
    {
        core_steps_.reset();
        core_steps_.emplace(L"tarvendo-anti-cheat", L"record=" + core_record_.native() + L";" + steps);
    }

    test_support::child_process start(const test_support::loopback_server& server)
    {
        const std::string base_url = server.base_url();
        // The URL is widened character by character, which holds for the ASCII loopback URL. It
        // must be set before the child starts, because the child reads it once at start-up.
        SetEnvironmentVariableW(L"TARVENDO_TEST_BASE_URL", std::wstring(base_url.begin(), base_url.end()).c_str());
        // Starts the child entry named update_and_launch with the temporary folder as its
        // argument.
        return test_support::start_child(L"update_and_launch", temp_.path().native());
    }

    std::vector<test_support::stand_in_record> records(const fs::path& file) const
    {
        return test_support::read_stand_in_records(file);
    }

    // The restarted updater is started by the command interpreter, after the
    // sequence has ended.
    std::vector<test_support::stand_in_record> wait_for_restart() const
    {
        // A run's record counts once its "end" line is written.
        std::vector<test_support::stand_in_record> found;
        // Polls for up to 20 seconds, because the interpreter may start the updater after the
        // child has already exited.
        test_support::eventually(
            [&] {
                found = records(updater_record_);
                return !found.empty();
            },
            20s);
        return found;
    }

    std::string error_text() const { return file_bytes(temp_.path() / L"error.txt"); }

    static bool wait_for_log(const std::string& text, std::size_t count, const test_support::child_process& child)
    {
        // Stops waiting early once the child has ended, so a crashed run does not cost the full 30
        // seconds. The count is checked again afterwards to give the result.
        test_support::eventually([&] { return count_in_log(text) >= count || child.has_ended(); }, 30s);
        return count_in_log(text) >= count;
    }

    // The error dialog that the sequence shows once it has logged `line` one
    // time more than `before`; null, the test failed, when either never came.
    HWND error_dialog_after(const std::string& line, std::size_t before, const test_support::child_process& child) const
    {
        if (!wait_for_log(line, before + 1, child)) {
            ADD_FAILURE() << "never logged: " << line << "\n" << error_text();
            return nullptr;
        }
        // The dialog is looked up as a window of the child's process, waiting up to 20000 ms.
        return test_support::wait_for_process_window(child.id(), 20000);
    }

    // A zero timeout only tests the state; it never waits.
    bool instance_event_is_set() const { return WaitForSingleObject(instance_event_.get(), 0) == WAIT_OBJECT_0; }

    // Builds the form in which paths appear in logs and command lines, UTF-8 between double
    // quotes. The runtime core, for example, becomes "\"<runtime>\\...anti-cheat.exe\"".
    static std::string quoted_utf8(const fs::path& path)
    {
        std::string quoted = "\"";
        quoted += to_utf8(path.native());
        quoted += '"';
        return quoted;
    }

    test_support::temp_folder temp_;
    fs::path installation_;
    fs::path runtime_;
    // Declared after temp_, so temp_.path() is already valid here. They live outside the
    // installation, so SetUp's and TearDown's removal and the mirror leave them alone.
    fs::path installer_record_ = temp_.path() / L"installer.txt";
    fs::path core_record_ = temp_.path() / L"core.txt";
    fs::path updater_record_ = temp_.path() / L"updater.txt";
    unique_handle instance_event_;
    std::optional<test_support::stand_in_steps> installer_steps_;
    std::optional<test_support::stand_in_steps> core_steps_;
    std::optional<test_support::stand_in_steps> updater_steps_;
};

// One archive entry before the end marker, so the update writes payload.bin and counts as a
// change.
std::string updated_reply()
{
    return test_support::tar_entry("payload.bin", "new payload") + test_support::tar_end();
}

TEST_F(UpdateAndLaunch, InteractiveWithNothingToUpdateMirrorsInstallsAndStartsTheCore)
{
    // An archive with only its end marker: nothing is updated, the window gives 1, and the
    // sequence goes on to launch.
    const test_support::loopback_server server(test_support::http_200(test_support::tar_end()));
    const auto child = start(server);
    EXPECT_EQ(child.wait(120000), 0u) << error_text();
    EXPECT_EQ(server.requests(), 1);

    // Mirrored, the updater's own image included.
    for (const wchar_t* name : {L"tarvendo-driver-installer.exe", L"tarvendo-anti-cheat.exe", L"tarvendo-updater.exe"}) {
        EXPECT_TRUE(fs::exists(runtime_ / name)) << fs::path(name).string();
    }
    const auto installer = records(installer_record_);
    ASSERT_EQ(installer.size(), 1u);
    EXPECT_EQ(installer[0].at("command_line"), quoted_utf8(runtime_ / L"tarvendo-driver-installer.exe"));
    // Appending L"" adds a trailing separator to both sides, so a current folder reported with or
    // without a final backslash still compares equal.
    EXPECT_EQ(fs::path(installer[0].at("current_folder")).lexically_normal() / L"", runtime_.lexically_normal() / L"");

    const auto core = records(core_record_);
    ASSERT_EQ(core.size(), 1u);
    EXPECT_EQ(core[0].at("command_line"), quoted_utf8(runtime_ / L"tarvendo-anti-cheat.exe") + " --protected -x -y");
    // The session identifier that launch put into "SID": 64 lowercase hex digits.
    EXPECT_TRUE(std::regex_match(core[0].at("sid"), std::regex("[0-9a-f]{64}"))) << core[0].at("sid");
    // No current folder was given: the core runs in the updater's.
    EXPECT_EQ(fs::path(core[0].at("current_folder")).lexically_normal() / L"",
              temp_.path().lexically_normal() / L"");

    EXPECT_TRUE(records(updater_record_).empty()) << "no restart";
    // Still set, because only restart_installed_updater resets it.
    EXPECT_TRUE(instance_event_is_set());
}

TEST_F(UpdateAndLaunch, InteractiveWithAnUpdateRestartsTheInstalledUpdaterAndLaunchesNothing)
{
    const test_support::loopback_server server(test_support::http_200(updated_reply()));
    const auto child = start(server);
    EXPECT_EQ(child.wait(120000), 0u) << error_text();
    // The update is written into the installation itself; the runtime is left untouched.
    EXPECT_EQ(file_bytes(installation_ / L"payload.bin"), "new payload");

    const auto restarted = wait_for_restart();
    ASSERT_EQ(restarted.size(), 1u);
    // The quoted path and no arguments.
    const std::string command_line = restarted[0].at("command_line");
    const std::string updater = quoted_utf8(installation_ / L"tarvendo-updater.exe");
    EXPECT_EQ(command_line.substr(0, updater.size()), updater) << command_line;
    // Nothing but blanks may follow the quoted path.
    EXPECT_EQ(command_line.find_first_not_of(' ', updater.size()), std::string::npos) << command_line;
    EXPECT_FALSE(instance_event_is_set());
    EXPECT_TRUE(records(installer_record_).empty());
    EXPECT_TRUE(records(core_record_).empty());
    // Launch never ran, so no mirror was created.
    EXPECT_FALSE(fs::exists(runtime_));
}

// A close from outside ends the window's loop with 0 while the update still
// runs; the sequence waits for the update's end and then restarts.
TEST_F(UpdateAndLaunch, CloseFromOutsideDuringTheUpdateWaitsForItThenRestarts)
{
    auto held = test_support::http_200(updated_reply());
    // The server takes the request but holds its reply until release(), so the worker stays inside
    // the update.
    held.hold_replies = true;
    test_support::loopback_server server(held);
    const auto child = start(server);
    // The request proves the worker is running; only then is the progress window looked for.
    ASSERT_TRUE(server.wait_for_request(60000));
    const HWND progress = test_support::wait_for_process_window(child.id(), 20000);
    ASSERT_NE(progress, nullptr);
    // What Alt+F4 makes of the key press.
    PostMessageW(progress, WM_SYSCOMMAND, SC_CLOSE, 0);
    // That the sequence does not end can only be shown by waiting; the wait is
    // on the process, so an end within it fails at once.
    EXPECT_EQ(WaitForSingleObject(child.handle(), 3000), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the sequence waits for the update";
    // The held reply lets the worker finish. joined_worker's wait then returns, and the restart
    // follows.
    server.release();
    EXPECT_EQ(child.wait(120000), 0u) << error_text();

    EXPECT_EQ(file_bytes(installation_ / L"payload.bin"), "new payload");
    EXPECT_EQ(wait_for_restart().size(), 1u);
    EXPECT_TRUE(records(installer_record_).empty());
    EXPECT_TRUE(records(core_record_).empty());
}

TEST_F(UpdateAndLaunch, InstallerFailingEndsTheRunSilently)
{
    // The installer exits 1, so launch returns before the core is checked or started, and no
    // critical line is logged.
    installer_steps(L"exit=1");
    const std::size_t critical = count_in_log("critical:");
    const test_support::loopback_server server(test_support::http_200(test_support::tar_end()));
    const auto child = start(server);
    EXPECT_EQ(child.wait(120000), 0u) << error_text();
    EXPECT_EQ(records(installer_record_).size(), 1u);
    EXPECT_TRUE(records(core_record_).empty());
    EXPECT_EQ(count_in_log("critical:"), critical);
}

TEST_F(UpdateAndLaunch, MissingCoreIsReportedAndExitEndsWithMinusOne)
{
    // Removed before the run, so the mirror never contains the core and launch's existence check
    // fails.
    fs::remove(installation_ / L"tarvendo-anti-cheat.exe");
    const std::string line = "[updater-executable] critical: Anti-Cheat not found at " +
        quoted_utf8(runtime_ / L"tarvendo-anti-cheat.exe");
    const std::size_t before = count_in_log(line);
    const test_support::loopback_server server(test_support::http_200(test_support::tar_end()));
    const auto child = start(server);
    const HWND dialog = error_dialog_after(line, before, child);
    ASSERT_NE(dialog, nullptr);
    // The dialog must be ready for input first, or the click could land before it can react.
    ASSERT_TRUE(test_support::eventually([&] { return test_support::window_is_ready_for_input(dialog); }, 10s));
    RECT rect{};
    GetWindowRect(dialog, &rect);
    // Clicks at the dialog's horizontal middle, 45 pixels above its bottom edge.
    EXPECT_EQ(test_support::run_xdotool(fmt::format("mousemove {} {} click 1", (rect.left + rect.right) / 2,
                                                    rect.bottom - 45)),
              0);
    // An exit code of -1 reads as 0xFFFFFFFF when taken as an unsigned value.
    EXPECT_EQ(child.wait(20000), 0xFFFFFFFFu);
    EXPECT_EQ(count_in_log(line), before + 1);
}

TEST_F(UpdateAndLaunch, CoreEndingBeforeItSignalsIsReportedAndTheDialogsCloseEndsTheRun)
{
    // The core exits with 5 without signalling, so launch's wait ends on the process handle, and
    // the logged line ends with that exit code.
    core_steps(L"exit=5");
    const std::string line = "[updater-executable] critical: Anti-Cheat couldn't be started at " +
        quoted_utf8(runtime_ / L"tarvendo-anti-cheat.exe") + ": 5";
    const std::size_t before = count_in_log(line);
    const test_support::loopback_server server(test_support::http_200(test_support::tar_end()));
    const auto child = start(server);
    const HWND dialog = error_dialog_after(line, before, child);
    ASSERT_NE(dialog, nullptr);
    // Closing the dialog ends the run normally, with exit code 0.
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(child.wait(20000), 0u) << error_text();
    EXPECT_EQ(records(core_record_).size(), 1u);
}

TEST_F(UpdateAndLaunch, LockedRuntimeFileGivesSixErrorLinesThenCopyFile)
{
    std::ofstream(installation_ / L"data.bin") << "new";
    fs::create_directories(runtime_);
    std::ofstream(runtime_ / L"data.bin") << "old";
    // The runtime copy is made an hour older than the installation's file, so the mirror has to
    // copy it.
    fs::last_write_time(runtime_ / L"data.bin", fs::last_write_time(installation_ / L"data.bin") - std::chrono::hours(1));
    const auto holder = test_support::start_child(L"hold_file_without_sharing", (runtime_ / L"data.bin").native());
    // The holder creates the ".held" marker once it has the file open without sharing. Only then
    // can every copy attempt fail.
    ASSERT_TRUE(test_support::eventually([&] { return fs::exists(runtime_ / L"data.bin.held"); }, 10s));
    const std::string line = "Failed to copy file " + quoted_utf8(installation_ / L"data.bin");
    const std::size_t before = count_in_log(line);

    const test_support::loopback_server server(test_support::http_200(test_support::tar_end()));
    const auto child = start(server);
    // Each failed copy is logged, six in all, and then the filesystem error escapes; the child
    // reports it with exit code 3.
    EXPECT_EQ(child.wait(120000), child_exit_on_error);
    // Ended only after the child, so the file stays locked for every attempt.
    holder.terminate();
    EXPECT_NE(error_text().find("copy_file"), std::string::npos) << error_text();
    EXPECT_EQ(count_in_log(line), before + 6);
    EXPECT_TRUE(records(installer_record_).empty());
}

struct process_windows {
    DWORD process_id;
    std::vector<HWND> found;
};

BOOL CALLBACK collect_visible_window(HWND handle, LPARAM parameter)
{
    // The address of the search passed through EnumWindows' parameter.
    auto& search = *reinterpret_cast<process_windows*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(handle, &owner);
    if (owner == search.process_id && IsWindowVisible(handle)) {
        search.found.push_back(handle);
    }
    // TRUE continues the enumeration over every top-level window.
    return TRUE;
}

std::vector<HWND> visible_windows(DWORD process_id)
{
    process_windows search{process_id, {}};
    EnumWindows(collect_visible_window, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// An error of the update that is not a transfer error: the fatal-error dialog
// on the worker's thread. Closed without "OK", it leaves the progress window
// open; its close then takes the path of a close from outside.
TEST_F(UpdateAndLaunch, WorkerErrorShowsTheFatalErrorDialogBesideTheProgressWindow)
{
    std::error_code ignored;
    // With no installation, the update fails before sending its request, which the server's zero
    // request count confirms.
    fs::remove_all(installation_, ignored);
    const std::size_t fatal = count_in_log("[updater-executable] error: A fatal error has occurred: ");
    const test_support::loopback_server server(test_support::http_200(test_support::tar_end()));
    const auto child = start(server);

    std::vector<HWND> windows;
    test_support::eventually(
        [&] {
            windows = visible_windows(child.id());
            // Waits for both the progress window and the dialog, or gives up once the child has
            // ended.
            return windows.size() >= 2 || child.has_ended();
        },
        30s);
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(count_in_log("[updater-executable] error: A fatal error has occurred: "), fatal + 1);
    EXPECT_EQ(server.requests(), 0) << "the update failed before its request";
    const auto is_progress = [](HWND handle) {
        RECT rect{};
        GetWindowRect(handle, &rect);
        // The progress window is recognised by its outer size of 340 by 220 pixels.
        return rect.right - rect.left == 340 && rect.bottom - rect.top == 220;
    };
    const HWND progress = is_progress(windows[0]) ? windows[0] : windows[1];
    const HWND dialog = progress == windows[0] ? windows[1] : windows[0];
    ASSERT_TRUE(is_progress(progress));

    PostMessageW(dialog, WM_CLOSE, 0, 0);
    // Only a wait shows that the run goes on; it is bounded on the process.
    EXPECT_EQ(WaitForSingleObject(child.handle(), 3000), static_cast<DWORD>(WAIT_TIMEOUT))
        << "closing the dialog alone does not end the run";
    // The progress window stays open after the dialog is closed.
    EXPECT_TRUE(IsWindowVisible(progress)) << "the progress window stays on its last state";

    // A close of the progress window while no update runs gives the loop's 0, and the run ends
    // without installing or starting anything.
    PostMessageW(progress, WM_CLOSE, 0, 0);
    EXPECT_EQ(child.wait(60000), 0u) << error_text();
    EXPECT_TRUE(records(installer_record_).empty());
    EXPECT_TRUE(records(core_record_).empty());
}

class UpdateAndLaunchInBackground : public UpdateAndLaunch {
protected:
    // A running "old core": the stand-in under the core's name, elsewhere.
    test_support::child_process start_old_core(const wchar_t* name)
    {
        // The image lies in temp/old, away from the installation and the runtime, and carries the
        // given name.
        const fs::path image = temp_.path() / L"old" / name;
        test_support::install_stand_in(image);
        std::optional<test_support::child_process> old_core;
        {
            // The old core's steps exist only while it starts; the block ends them before the
            // core's own steps are set again.
            const test_support::stand_in_steps old(fs::path(name).stem().native(), L"after_ms=60000");
            old_core.emplace(test_support::start_process(image.native(), L"\"" + image.native() + L"\""));
        }
        // A nonzero identifier puts the child into background mode.
        SetEnvironmentVariableW(L"TARVENDO_TEST_CORE_PID", std::to_wstring(old_core->id()).c_str());
        // The old core's steps replaced (and on their end removed) the new one's.
        core_steps(default_core_steps);
        return std::move(*old_core);
    }
};

TEST_F(UpdateAndLaunchInBackground, NothingToUpdateLeavesEverythingAsItWas)
{
    // The old core keeps running; the test ends it itself at the end.
    const auto old_core = start_old_core(L"tarvendo-anti-cheat.exe");
    const test_support::loopback_server server(test_support::http_200(test_support::tar_end()));
    const auto child = start(server);
    EXPECT_EQ(child.wait(120000), 0u) << error_text();
    EXPECT_EQ(server.requests(), 1);
    // Nothing changed, so the sequence returns before end_old_core and before launch.
    EXPECT_FALSE(old_core.has_ended());
    EXPECT_FALSE(fs::exists(runtime_));
    EXPECT_TRUE(records(core_record_).empty());
    EXPECT_TRUE(records(installer_record_).empty());
    old_core.terminate();
}

TEST_F(UpdateAndLaunchInBackground, AnUpdateStartsACoreWithUpdateEndsTheOldOneAndLaunches)
{
    // An earlier mirror holds the core that takes "--update".
    test_support::install_stand_in(runtime_ / L"tarvendo-anti-cheat.exe");
    SetEnvironmentVariableW(L"TARVENDO_TEST_COMMAND_LINE", L"");
    const auto old_core = start_old_core(L"tarvendo-anti-cheat.exe");
    const test_support::loopback_server server(test_support::http_200(updated_reply()));
    const auto child = start(server);
    EXPECT_EQ(child.wait(120000), 0u) << error_text();

    EXPECT_TRUE(old_core.has_ended());
    // TerminateProcess in end_old_core ends the old core with exit code 0.
    EXPECT_EQ(old_core.wait(1000), 0u) << "ended with exit code 0";
    // The update goes into the installation first, and the launch's mirror then brings it into the
    // runtime.
    EXPECT_EQ(file_bytes(runtime_ / L"payload.bin"), "new payload") << "mirrored after the update";
    const auto core = records(core_record_);
    // Two runs of the core: first the "--update" instance from the earlier mirror, then the
    // launched core.
    ASSERT_EQ(core.size(), 2u);
    const std::string image = quoted_utf8(runtime_ / L"tarvendo-anti-cheat.exe");
    EXPECT_EQ(core[0].at("command_line"), image + " --protected --update");
    // An empty command line leaves one blank after "--protected".
    EXPECT_EQ(core[1].at("command_line"), image + " --protected ");
    EXPECT_EQ(records(installer_record_).size(), 1u);
}

TEST_F(UpdateAndLaunchInBackground, AnOldCoreIdentifierNamingAnotherProgramEndsNothing)
{
    // The name differs from the core's image name even when compared without case, so end_old_core
    // throws instead of ending it.
    const auto other = start_old_core(L"other-program.exe");
    const test_support::loopback_server server(test_support::http_200(updated_reply()));
    const auto child = start(server);
    EXPECT_EQ(child.wait(120000), child_exit_on_error);
    EXPECT_NE(error_text().find("no longer the Anti-Cheat core"), std::string::npos) << error_text();
    EXPECT_FALSE(other.has_ended());
    // The exception escapes before launch, so the installer never runs.
    EXPECT_TRUE(records(installer_record_).empty());
    other.terminate();
}

} // namespace
} // namespace quen::um::executables::updater
