#pragma once
// Tests that need a process of their own (a fail-fast, a second instance, a
// dialog that ends the process) run a "child" mode of their own test program.
//
//     TARVENDO_TEST_CHILD(fail_fast_child) { ...; return 3; }
//     auto child = start_child(L"fail_fast_child");
//     EXPECT_EQ(child.wait(), fail_fast_exit_code());
//
// Every process a test starts, a host program included, starts here.

#include "platform/process_handles.hpp"
#include "platform/process_start.hpp"

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace quen::um::executables::updater::test_support {

using child_main = std::function<int(const std::wstring& argument)>;

struct child_registration {
    child_registration(const wchar_t* name, child_main main);
};

#define TARVENDO_TEST_CHILD(name)                                                                       \
    static int name##_main(const std::wstring& child_argument);                                        \
    static const ::quen::um::executables::updater::test_support::child_registration name##_registration{     \
        L## #name, &name##_main};                                                                       \
    static int name##_main([[maybe_unused]] const std::wstring& child_argument)

class child_process {
public:
    explicit child_process(process_handles started) noexcept : started_(std::move(started)) {}

    DWORD id() const noexcept { return started_.process_id(); }
    HANDLE handle() const noexcept { return started_.process(); }
    // Waits for the end and gives the exit code; fails the test on a time-out.
    DWORD wait(DWORD timeout_ms = 60000) const;
    bool has_ended() const;
    void terminate() const;

private:
    process_handles started_;
};

// Starts this test program in the named child mode, with one argument for it
// (none when empty). With a token, the child runs under it (for example a
// limited token); without, under this process's own.
child_process start_child(const std::wstring& name, const std::wstring& argument = {}, HANDLE token = nullptr);

// Starts any program with the given command line (the program's own quoted
// path included), under the token when one is given, with the environment
// block when one is given (else the inherited environment). A host program
// ("/bin/sh", "Z:\\bin\\ln") starts too, but Wine hands back no handle of
// it, so nothing tells its end.
child_process start_process(const std::wstring& image, const std::wstring& command_line, HANDLE token = nullptr,
                            const wchar_t* environment_block = nullptr);

// Runs the start up to the given number of attempts while it fails with
// ERROR_INTERNAL_ERROR, which a loaded Wine now and then gives for a start
// that succeeds when asked again; any other failure, and success, ends it at
// once. Gives the last failure, or none once a start succeeded.
std::optional<process_start_failure> start_with_retries(const std::function<std::optional<process_start_failure>()>& start,
                                                        int attempts, DWORD pause_ms);

// The exit code of a process that failed fast through the platform's
// fail-fast exception: 0xC0000409 on Windows, 0xC0000602 under Wine.
DWORD fail_fast_exit_code();

// Dispatches to a child mode when the command line asks for one; returns true
// and sets exit_code then.
bool run_child_if_requested(int argc, wchar_t** argv, int& exit_code);

std::wstring this_executable_path();

} // namespace quen::um::executables::updater::test_support
