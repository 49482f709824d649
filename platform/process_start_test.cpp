#include "platform/process_start.hpp"

#include "platform/result_exception.hpp"
#include "platform/unique_resource.hpp"
#include "testing/case_name.hpp"
#include "testing/child_process.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

HANDLE handle_value(const std::wstring& text)
{
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(text)));
}

// The child reads two handle values and the unlisted event's name: the
// listed value must name an event that it can wait on (the parent has set
// it), the unlisted value must not be the named event. Exit codes: 0 both as
// expected, 1 the listed handle is not there, 2 the unlisted one was
// inherited too, 3 the named event cannot be opened, 4 no comparison.
TARVENDO_TEST_CHILD(inherited_handles_child)
{
    const std::size_t first = child_argument.find(L' ');
    const std::size_t second = child_argument.find(L' ', first + 1);
    const HANDLE listed = handle_value(child_argument.substr(0, first));
    const HANDLE unlisted = handle_value(child_argument.substr(first + 1, second - first - 1));
    if (WaitForSingleObject(listed, 0) != WAIT_OBJECT_0) {
        return 1;
    }
    const unique_handle named(OpenEventW(SYNCHRONIZE, FALSE, child_argument.substr(second + 1).c_str()));
    if (!named) {
        return 3;
    }
    // The value may name some other object of the child's own; only the same
    // object counts. MinGW has no import entry for the comparison.
    using compare_fn = BOOL(WINAPI*)(HANDLE, HANDLE);
    const auto compare = reinterpret_cast<compare_fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CompareObjectHandles")));
    if (compare == nullptr) {
        return 4;
    }
    return compare(unlisted, named.get()) ? 2 : 0;
}

unique_handle inheritable_event(const wchar_t* name = nullptr)
{
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof(inheritable);
    inheritable.bInheritHandle = TRUE;
    return unique_handle(CreateEventW(&inheritable, TRUE, TRUE, name));
}

std::wstring child_command_line(const std::wstring& image, const wchar_t* mode, const std::wstring& argument)
{
    return L"\"" + image + L"\" --tarvendo-test-child=" + mode + L" \"" + argument + L"\"";
}

// Of the caller's inheritable handles the program gets exactly the listed
// ones, as the crash reporter's handler does.
TEST(ProcessStart, InheritsExactlyTheListedHandles)
{
    const std::wstring name = L"Local\\tarvendo-process-start-unlisted-" + std::to_wstring(GetCurrentProcessId());
    const unique_handle listed = inheritable_event();
    const unique_handle unlisted = inheritable_event(name.c_str());
    ASSERT_TRUE(listed && unlisted);
    const std::wstring image = test_support::this_executable_path();
    const std::wstring argument = std::to_wstring(reinterpret_cast<std::uintptr_t>(listed.get())) + L" " +
                                  std::to_wstring(reinterpret_cast<std::uintptr_t>(unlisted.get())) + L" " + name;
    const HANDLE inherited[] = {listed.get()};
    const process_handles started =
        start_process(0x5b0e8a41c7d23f96, child_command_line(image, L"inherited_handles_child", argument),
                      {.image = image.c_str(), .no_console = true, .inherited_handles = inherited});
    EXPECT_EQ(wait_for_exit_code(started, 0x5b0e8a41c7d23f96, 0x5b0e8a41c7d23f96), 0u);
}

struct refused_native_case : test_support::named_case {
    process_start_options options;
};

// The native call takes the image and the folder only; whatever else is asked
// of it starts nothing, rather than being dropped unseen.
class ProcessStartNativeRefuses : public testing::TestWithParam<refused_native_case> {};

TEST_P(ProcessStartNativeRefuses, WhatItCannotDo)
{
    const std::wstring image = test_support::this_executable_path();
    const unique_handle event = inheritable_event();
    process_start_options options = GetParam().options;
    options.native_call = true;
    if (options.image != nullptr) {
        options.image = image.c_str();
    }
    const HANDLE inherited[] = {event.get()};
    if (!options.inherited_handles.empty()) {
        options.inherited_handles = inherited;
    }
    if (options.token != nullptr) {
        options.token = GetCurrentProcessToken();
    }
    // An earlier start's handles in the owner are closed either way.
    process_handles started(PROCESS_INFORMATION{CreateEventW(nullptr, TRUE, FALSE, nullptr),
                                                CreateEventW(nullptr, TRUE, FALSE, nullptr), 7, 8});
    const auto failure = try_start_process(L"\"" + image + L"\"", options, started);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(static_cast<std::uint32_t>(failure->native_status), 0xC000000Du);
    EXPECT_FALSE(started);
    EXPECT_EQ(started.process_id(), 0u);
}

const HANDLE placeholder_handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(4));
const HANDLE placeholder_list[] = {placeholder_handle};

INSTANTIATE_TEST_SUITE_P(
    Options, ProcessStartNativeRefuses,
    testing::Values(refused_native_case{{"NoImage"}, {}},
                    refused_native_case{{"Hidden"}, {.image = L"set", .hidden = true}},
                    refused_native_case{{"NoConsole"}, {.image = L"set", .no_console = true}},
                    refused_native_case{{"InheritedHandles"}, {.image = L"set", .inherited_handles = placeholder_list}},
                    refused_native_case{{"Token"}, {.image = L"set", .token = placeholder_handle}},
                    refused_native_case{{"Environment"}, {.image = L"set", .environment = L"A=1\0"}}),
    test_support::case_name());

// A failed start of either kind raises at its site and leaves nothing: the
// Win32 start with the system's code, the native call with its status.
TEST(ProcessStart, FailedStartRaisesAtItsSiteForEitherCall)
{
    const test_support::temp_folder temp;
    const fs::path missing = temp.path() / L"missing.exe";
    for (const bool native : {false, true}) {
        SCOPED_TRACE(native ? "native call" : "Win32 start");
        try {
            start_process(0x5b0e8a41c7d23f96, L"\"" + missing.native() + L"\"",
                          {.image = missing.c_str(), .native_call = native});
            ADD_FAILURE() << "no exception";
        } catch (const ResultException& e) {
            EXPECT_LT(e.GetErrorCode(), 0);
            if (!native) {
                EXPECT_EQ(static_cast<std::uint32_t>(e.GetErrorCode()), 0x80070002u);
            }
            EXPECT_EQ(e.GetFailureInfo().location, 0x5b0e8a41c7d23f96);
        }
        process_handles started;
        const auto failure = try_start_process(L"\"" + missing.native() + L"\"",
                                               {.image = missing.c_str(), .native_call = native}, started);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(std::string(failure->call), native ? "NtCreateUserProcess" : "CreateProcess");
        EXPECT_EQ(failure->last_error, native ? 0u : static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(failure->native_status < 0, native);
        EXPECT_FALSE(started);
    }
}

} // namespace
} // namespace quen::um::executables::updater
