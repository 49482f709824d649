#pragma once
// Tests that need a process of their own (a fail-fast, a second instance, a
// dialog that ends the process) run a "child" mode of their own test program.
//
//     TARVENDO_TEST_CHILD(fail_fast_child) { ...; return 3; }
//     auto child = start_child(L"fail_fast_child");
//     EXPECT_EQ(child.wait(), 0xC0000409u);

#include "platform/unique_resource.hpp"

#include <windows.h>

#include <functional>
#include <string>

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
    child_process(unique_handle process, DWORD id) : process_(std::move(process)), id_(id) {}

    DWORD id() const noexcept { return id_; }
    HANDLE handle() const noexcept { return process_.get(); }
    // Waits for the end and gives the exit code; fails the test on a time-out.
    DWORD wait(DWORD timeout_ms = 60000) const;
    bool has_ended() const;
    void terminate() const;

private:
    unique_handle process_;
    DWORD id_;
};

// Starts this test program in the named child mode, with one argument for it.
child_process start_child(const std::wstring& name, const std::wstring& argument = {});

// Starts any program with the given command line (the program's own quoted
// path included).
child_process start_process(const std::wstring& image, const std::wstring& command_line);

// Dispatches to a child mode when the command line asks for one; returns true
// and sets exit_code then.
bool run_child_if_requested(int argc, wchar_t** argv, int& exit_code);

std::wstring this_executable_path();

} // namespace quen::um::executables::updater::test_support
