/*
 * Lets a test program run itself again in a named child mode, and starts any other program a test
 * needs. Each TARVENDO_TEST_CHILD registration fills a shared map while statics are initialised.
 * start_child builds a command line holding the switch and the quoted argument. In the started
 * copy, run_child_if_requested finds the switch and calls the registered function with the next
 * argv entry. Every start goes through start_with_retries, and child_process waits for, polls or
 * ends the result.
 */
#include "testing/child_process.hpp"

#include "platform/process_handles.hpp"
#include "platform/process_start.hpp"
#include "platform/text_encoding.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quen::um::executables::updater::test_support {
namespace {

constexpr std::wstring_view child_switch = L"--tarvendo-test-child=";

std::map<std::wstring, child_main>& children()
{
    // A function-local static, so registrations made by static initialisers in other files find
    // the map built, whatever the order of initialisation.
    static std::map<std::wstring, child_main> registry;
    return registry;
}

std::wstring quote(const std::wstring& text)
{
    // Wrapped in double quotes so that a path or argument with spaces reaches the child as one
    // argv entry.
    return L"\"" + text + L"\"";
}

} // namespace

child_registration::child_registration(const wchar_t* name, child_main main)
{
    // emplace keeps the first function registered under a name; a later duplicate is ignored.
    children().emplace(name, std::move(main));
}

std::wstring this_executable_path()
{
    // 32768 wide characters is the longest extended path; the returned length excludes the
    // terminator.
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::wstring(buffer.data(), length);
}

std::optional<process_start_failure> start_with_retries(const std::function<std::optional<process_start_failure>()>& start,
                                                        int attempts, DWORD pause_ms)
{
    std::optional<process_start_failure> failure;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        failure = start();
        // Only ERROR_INTERNAL_ERROR is tried again. Success, or any other error, goes back to the
        // caller at once.
        if (!failure || failure->last_error != ERROR_INTERNAL_ERROR) {
            return failure;
        }
        // No pause after the last attempt, so 3 attempts with 250 ms pauses sleep at most 500 ms.
        if (attempt < attempts) {
            Sleep(pause_ms);
        }
    }
    return failure;
}

child_process start_process(const std::wstring& image, const std::wstring& command_line, HANDLE token,
                            const wchar_t* environment_block)
{
    process_handles started;
    const auto start = [&] {
        return try_start_process(command_line,
                                 {.image = image.c_str(), .token = token, .environment = environment_block}, started);
    };
    if (const std::optional<process_start_failure> failure = start_with_retries(start, 3, 250)) {
        throw std::runtime_error("starting " + to_utf8(image) + " failed: " + std::to_string(failure->last_error));
    }
    // Wine starts a host program without a process handle and leaves a value
    // in the thread's place that is no handle of this process (closing it
    // fails with 6): such a record holds nothing to close.
    if (started.process() == nullptr) {
        // With no process handle, the record is released rather than closed, so the thread value
        // is never closed.
        started.release();
    }
    return child_process(std::move(started));
}

DWORD fail_fast_exit_code()
{
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    // Wine is recognised by the wine_get_version export of its ntdll.
    return wine ? 0xC0000602 : 0xC0000409;
}

child_process start_child(const std::wstring& name, const std::wstring& argument, HANDLE token)
{
    const std::wstring image = this_executable_path();
    // For name "x" and argument "7" this gives "<image>" --tarvendo-test-child=x "7", with the
    // image in quotes.
    std::wstring command_line = quote(image) + L" " + std::wstring(child_switch) + name;
    if (!argument.empty()) {
        command_line += L" " + quote(argument);
    }
    return start_process(image, command_line, token);
}

DWORD child_process::wait(DWORD timeout_ms) const
{
    // On a time-out the test fails and the child is killed with 0xDEAD. The wait of up to 5 s lets
    // the exit code read below be the forced one.
    const DWORD waited = WaitForSingleObject(handle(), timeout_ms);
    if (waited != WAIT_OBJECT_0) {
        ADD_FAILURE() << "child process " << id() << " did not end in time";
        TerminateProcess(handle(), 0xDEAD);
        WaitForSingleObject(handle(), 5000);
    }
    DWORD code = 0;
    GetExitCodeProcess(handle(), &code);
    return code;
}

bool child_process::has_ended() const
{
    return WaitForSingleObject(handle(), 0) == WAIT_OBJECT_0;
}

void child_process::terminate() const
{
    TerminateProcess(handle(), 0xDEAD);
    WaitForSingleObject(handle(), 5000);
}

bool run_child_if_requested(int argc, wchar_t** argv, int& exit_code)
{
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        // rfind at position 0 matches only when the switch starts the argument.
        if (arg.rfind(child_switch, 0) != 0) {
            continue;
        }
        const std::wstring name = arg.substr(child_switch.size());
        const auto found = children().find(name);
        if (found == children().end()) {
            // An unknown mode still returns true, so the caller exits with 0xBAD instead of
            // running the tests.
            exit_code = 0xBAD;
            return true;
        }
        // The child's argument is the argv entry after the switch, the one start_child quoted;
        // when it is absent the argument is empty.
        const std::wstring argument = i + 1 < argc ? argv[i + 1] : L"";
        exit_code = found->second(argument);
        return true;
    }
    return false;
}

} // namespace quen::um::executables::updater::test_support
