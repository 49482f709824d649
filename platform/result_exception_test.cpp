/*
 * Tests for raising failures and turning them into text. Failures are raised through the raise,
 * check and fail-fast functions, caught as ResultException, and their records and texts are
 * compared with values worked out here. Text tests rebuild the system's message with the same call
 * the formatter makes. The fail-fast cases run in child processes, because a fail-fast ends the
 * process it runs in.
 */
#include "platform/hresult_mapping.hpp"
#include "platform/raise.hpp"
#include "platform/result_exception.hpp"
#include "platform/text_encoding.hpp"
#include "platform/unique_resource.hpp"
#include "testing/case_name.hpp"
#include "testing/child_process.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quen::um::executables::updater {
namespace {

// Asks for the system text with the same flags, language and 256-character limit as
// GetFailureLogString, so both agree; it gives an empty string when the system has no text for the
// code.
std::wstring system_message(HRESULT hr)
{
    wchar_t buffer[256] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(hr),
                   0x0400, buffer, 256, nullptr);
    return buffer;
}

// Returns a copy of the ResultException that the callable raises. When nothing is raised, it
// records a non-fatal failure and returns an exception with an empty record, so the test still
// runs on. Any other exception type is not caught here.
template <typename Raise>
ResultException caught(Raise raise)
{
    try {
        raise();
    } catch (const ResultException& e) {
        return e;
    }
    ADD_FAILURE() << "nothing was raised";
    return ResultException(failure_record{});
}

std::wstring failure_text(const ResultException& e)
{
    // Same size as the buffer what() uses, so texts compare fully.
    wchar_t buffer[2048];
    GetFailureLogString(buffer, 2048, e.GetFailureInfo());
    return buffer;
}

TEST(FailureText, HresultWithSystemMessageKeepsItsLineEnd)
{
    const auto e = caught([] { raise_hresult(0xedf1a68946c5b0c9, E_ACCESSDENIED); });
    const std::wstring message = system_message(E_ACCESSDENIED);
    ASSERT_FALSE(message.empty()) << "Wine should have a text for access denied";
    // The system text is used as is, so its own line end stays before the two added line feeds.
    // The site identifier prints in decimal and the code, through {:#X}, as uppercase hex with a
    // 0X prefix.
    EXPECT_EQ(failure_text(e), message + L"\n\n17145668364904280265 (0X80070005)");
}

TEST(FailureText, CodeWithoutSystemMessageStartsWithTheTwoLineFeeds)
{
    const HRESULT no_text = static_cast<HRESULT>(0xA0041234u);
    // Checked first, so an empty message part is what the expected text must show.
    ASSERT_TRUE(system_message(no_text).empty());
    const auto e = caught([&] { raise_hresult(0x10, no_text); });
    EXPECT_EQ(failure_text(e), L"\n\n16 (0XA0041234)");
}

// The status raised, the HRESULT the exception should report for it, and the text expected.
struct ntstatus_case : test_support::named_case {
    std::uint32_t status;
    std::uint32_t expected_hresult;
    const wchar_t* expected_text;
};

class FailureTextFromNtstatus : public ::testing::TestWithParam<ntstatus_case> {};

TEST_P(FailureTextFromNtstatus, PrintsTheStatusAndNoMessage)
{
    const auto& c = GetParam();
    const auto e = caught([&] { raise_ntstatus(0xedf1a68946c5b0c9, static_cast<std::int32_t>(c.status)); });
    EXPECT_EQ(static_cast<std::uint32_t>(e.GetErrorCode()), c.expected_hresult);
    EXPECT_EQ(static_cast<std::uint32_t>(e.GetFailureInfo().status), c.status);
    // With the NTSTATUS flag set, no system message is fetched, and the text shows the status
    // itself, not the HRESULT it maps to.
    EXPECT_EQ(failure_text(e), c.expected_text);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, FailureTextFromNtstatus,
    ::testing::Values(ntstatus_case{"NotFound", 0xC0000225, 0xD0000225, L"\n\n17145668364904280265 (0XC0000225)"},
                      ntstatus_case{"NoMemory", 0xC0000017, 0x8007000E, L"\n\n17145668364904280265 (0XC0000017)"}),
    test_support::case_name());

TEST(FailureText, IsCutAtTheBufferSize)
{
    const auto e = caught([] { raise_hresult(123456789, static_cast<HRESULT>(0xA0041234u)); });
    // The buffer is filled with '#' first, which shows the terminator is really written.
    wchar_t buffer[8];
    wmemset(buffer, L'#', 8);
    GetFailureLogString(buffer, 8, e.GetFailureInfo());
    // Eight places allow 7 characters: the two line feeds and the first 5 digits of 123456789,
    // then the terminator.
    EXPECT_EQ(std::wstring(buffer), L"\n\n12345");

    wchar_t untouched[2] = {L'#', L'#'};
    // A size of zero writes nothing, not even a terminator.
    GetFailureLogString(untouched, 0, e.GetFailureInfo());
    EXPECT_EQ(untouched[0], L'#');
    GetFailureLogString(nullptr, 10, e.GetFailureInfo()); // must not crash
}

TEST(RaiseFunctions, MapWin32CodesAndLastErrors)
{
    EXPECT_EQ(caught([] { raise_win32(1, ERROR_ACCESS_DENIED); }).GetErrorCode(), E_ACCESSDENIED);
    // Zero stays zero and a value already shaped like a failure HRESULT passes through. Other
    // values keep their low 16 bits under 0x8007: 0x12345 becomes 0x80072345.
    EXPECT_EQ(hresult_from_win32(0), 0);
    EXPECT_EQ(hresult_from_win32(0x80004005u), static_cast<HRESULT>(0x80004005u));
    EXPECT_EQ(hresult_from_win32(0x12345u), static_cast<HRESULT>(0x80072345u));

    const auto from_last_error = caught([] {
        SetLastError(ERROR_FILE_NOT_FOUND);
        raise_last_error(2);
    });
    // raise_last_error reads the code from GetLastError: ERROR_FILE_NOT_FOUND becomes 0x80070002.
    EXPECT_EQ(static_cast<std::uint32_t>(from_last_error.GetErrorCode()), 0x80070002u);
    EXPECT_EQ(from_last_error.GetFailureInfo().location, 2u);
    EXPECT_EQ(from_last_error.GetFailureInfo().line, 0u);
    EXPECT_EQ(from_last_error.GetFailureInfo().thread_id, GetCurrentThreadId());
    EXPECT_NE(from_last_error.GetFailureInfo().caller_return_address, nullptr);
}

TEST(RaiseFunctions, LastErrorZeroIsAFailedAssertionAndLogsAUsageFailure)
{
    const auto logged_before = failure_count(failure_kind::log);
    const auto e = caught([] {
        SetLastError(0);
        raise_last_error_msg(3, "OpenSCManagerW failed");
    });
    // A last error of zero still raises, with 0x8007029C, and also counts one more logged failure.
    EXPECT_EQ(static_cast<std::uint32_t>(e.GetErrorCode()), 0x8007029Cu);
    EXPECT_STREQ(e.GetFailureInfo().message, "OpenSCManagerW failed");
    EXPECT_EQ(failure_count(failure_kind::log), logged_before + 1);
    // The message is kept in the record but is not part of the text.
    EXPECT_EQ(std::string(e.what()).find("OpenSCManagerW"), std::string::npos);
}

TEST(CheckFunctions, HandBackWhatPassesAndRaiseTheCallsOwnError)
{
    // Each check returns the value it was given when it passes: TRUE, a non-null pointer, a
    // success HRESULT other than S_OK, or ERROR_SUCCESS.
    EXPECT_EQ(check_last_error(4, TRUE), TRUE);
    int target = 0;
    EXPECT_EQ(check_last_error(4, &target), &target);
    EXPECT_EQ(check_hresult(4, S_FALSE), S_FALSE);
    EXPECT_NO_THROW(check_win32(4, ERROR_SUCCESS));

    // The owner is moved through, so the handle keeps one owner.
    unique_hfile file{CreateFileW(L"NUL", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)};
    const HANDLE raw = file.get();
    const unique_hfile checked = check_last_error(4, std::move(file));
    EXPECT_EQ(checked.get(), raw);

    const auto missing = caught([] {
        check_last_error(5, unique_hfile{CreateFileW(L"C:\\no such folder\\x", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                                     0, nullptr)});
    });
    // The failed open of a path in a missing folder leaves ERROR_PATH_NOT_FOUND, raised as
    // 0x80070003 with the check's site identifier.
    EXPECT_EQ(static_cast<std::uint32_t>(missing.GetErrorCode()), 0x80070003u);
    EXPECT_EQ(missing.GetFailureInfo().location, 5u);
    EXPECT_EQ(caught([] { check_hresult(6, E_ACCESSDENIED); }).GetErrorCode(), E_ACCESSDENIED);
    EXPECT_EQ(caught([] { check_win32(7, ERROR_FILE_NOT_FOUND); }).GetFailureInfo().location, 7u);
}

TEST(CheckFunctions, TheMessageFormKeepsItsMessageBesideTheCallsError)
{
    int target = 0;
    EXPECT_EQ(check_last_error_msg(8, "not raised", &target), &target);
    unique_hfile file{CreateFileW(L"NUL", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)};
    const HANDLE raw = file.get();
    EXPECT_EQ(check_last_error_msg(8, "not raised", std::move(file)).get(), raw);

    // On failure the message form raises the same code as the plain form and keeps its message in
    // the record.
    const auto missing = caught([] {
        check_last_error_msg(9, "CreateFileW failed",
                             unique_hfile{CreateFileW(L"C:\\no such folder\\x", GENERIC_READ, 0, nullptr,
                                                      OPEN_EXISTING, 0, nullptr)});
    });
    EXPECT_EQ(static_cast<std::uint32_t>(missing.GetErrorCode()), 0x80070003u);
    EXPECT_EQ(missing.GetFailureInfo().location, 9u);
    EXPECT_STREQ(missing.GetFailureInfo().message, "CreateFileW failed");
    EXPECT_EQ(std::string(missing.what()).find("CreateFileW"), std::string::npos);
}

TEST(RaiseFunctions, FailureNumbersGrow)
{
    const auto first = caught([] { raise_hresult(1, E_FAIL); });
    const auto second = caught([] { raise_hresult(1, E_FAIL); });
    // Two raises from the same site still get different, rising failure numbers.
    EXPECT_GT(second.GetFailureInfo().failure_number, first.GetFailureInfo().failure_number);
}

TEST(ResultExceptionText, IsTheNarrowFailureTextComputedOnce)
{
    const auto e = caught([] { raise_hresult(0xedf1a68946c5b0c9, E_ACCESSDENIED); });
    const char* first = e.what();
    EXPECT_EQ(std::string(first), to_utf8(failure_text(e)));
    // The second call returns the same pointer, since the text is computed once and kept.
    EXPECT_EQ(e.what(), first);
}

TEST(TextEncoding, BoundedUtf8NeverSplitsACharacter)
{
    // The bound counts bytes: after "ab" only one of the two bytes of é fits, so the character is
    // dropped whole.
    EXPECT_EQ(to_utf8_bounded(L"ab\u00e9", 3), "ab"); // é takes two bytes
    EXPECT_EQ(to_utf8_bounded(L"ab\u00e9", 4), "ab\xc3\xa9");
    EXPECT_EQ(widen_text("ab\xc3\xa9"), L"ab\u00e9");
    EXPECT_EQ(widen_text("plain"), L"plain");
}

// Children for the fail-fast exits: each points the temporary folder (and with
// it the log file) at the folder it is given, then fails fast.
using test_support::use_as_temporary_folder;

TARVENDO_TEST_CHILD(fail_fast_from_hresult)
{
    use_as_temporary_folder(child_argument);
    // This fail-fast form takes no site identifier, unlike fail_fast_last_error.
    fail_fast_hresult(E_OUTOFMEMORY);
}

TARVENDO_TEST_CHILD(fail_fast_from_last_error)
{
    use_as_temporary_folder(child_argument);
    SetLastError(ERROR_ACCESS_DENIED);
    fail_fast_last_error(7);
}

TARVENDO_TEST_CHILD(raise_success_value)
{
    use_as_temporary_folder(child_argument);
    try {
        // Raising a success value must end the process by a fail-fast; the parent expects the
        // fail-fast exit code, so either a catch here or a normal return fails the test.
        raise_hresult(8, S_FALSE);
    } catch (...) {
        return 1; // a success value must never arrive as an exception
    }
}

struct fail_fast_case : test_support::named_case {
    const wchar_t* child;
};

class FailFast : public ::testing::TestWithParam<fail_fast_case> {};

TEST_P(FailFast, EndsTheProcessThroughThePlatformsFailFastAndWritesNoLog)
{
    const test_support::temp_folder temp;
    // The child gets the temporary folder as its argument and points its own temporary folder
    // there.
    const auto child = test_support::start_child(GetParam().child, temp.path().wstring());
    EXPECT_EQ(child.wait(), test_support::fail_fast_exit_code());
    // Nothing named Tarvendo appears below the folder, so the fail-fast road created no log there.
    EXPECT_FALSE(std::filesystem::exists(temp.path() / L"Tarvendo"));
}

INSTANTIATE_TEST_SUITE_P(Roads, FailFast,
                         ::testing::Values(fail_fast_case{"FromHresult", L"fail_fast_from_hresult"},
                                           fail_fast_case{"FromLastError", L"fail_fast_from_last_error"},
                                           fail_fast_case{"RaiseOfASuccessValue", L"raise_success_value"}),
                         test_support::case_name());

} // namespace
} // namespace quen::um::executables::updater
