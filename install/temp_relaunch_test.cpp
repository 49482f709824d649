/*
 * Tests is_running_copy on a table of spellings, then relaunch_from_temp in child processes. The
 * relaunch_only child runs the relaunch with a set event and reports the sequence, a file-system
 * error and the event's state in its exit code; silent_copy, started as the copy, records its
 * command line, current folder and image path in copy.txt. The tests cover a relaunch that starts
 * the copy, one that already is the copy, a copy path in other letter case, a copy target held
 * open and a full drive, each checked through exit codes, copy.txt, error.txt and the log.
 */
#include "install/temp_relaunch.hpp"

#include "testing/install/relaunch_test_support.hpp"
#include "platform/unique_resource.hpp"
#include "testing/case_name.hpp"
#include "testing/child_process.hpp"
#include "testing/count_of.hpp"
#include "testing/eventually.hpp"
#include "testing/file_bytes.hpp"
#include "testing/file_size_limit.hpp"
#include "testing/folder_snapshot.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;
using namespace test_support;
using test_support::count_of;

// The own image as spelled, and whether it should count as the copy.
struct comparison_case : test_support::named_case {
    const wchar_t* own_image;
    bool is_copy;
};

class IsRunningCopy : public testing::TestWithParam<comparison_case> {};

TEST_P(IsRunningCopy, ComparesLexicallyElementByElement)
{
    // The copy stays fixed; only the spelling of the own image varies from case to case.
    const fs::path copy = L"C:\\users\\me\\Temp\\Tarvendo\\relaunch\\tarvendo-updater.exe";
    EXPECT_EQ(is_running_copy(GetParam().own_image, copy), GetParam().is_copy);
}

// Slashes and runs of separators still match because paths are compared element by element; letter
// case, a short name and an unresolved dot element give other elements and so do not match.
INSTANTIATE_TEST_SUITE_P(
    Table, IsRunningCopy,
    testing::Values(
        comparison_case{"SameSpelling", L"C:\\users\\me\\Temp\\Tarvendo\\relaunch\\tarvendo-updater.exe", true},
        comparison_case{"ForwardSlashes", L"C:/users/me/Temp/Tarvendo/relaunch/tarvendo-updater.exe", true},
        comparison_case{"RunsOfSeparators", L"C:\\users\\\\me\\Temp//Tarvendo\\relaunch\\\\tarvendo-updater.exe", true},
        comparison_case{"FolderInOtherCase", L"C:\\USERS\\me\\Temp\\Tarvendo\\relaunch\\tarvendo-updater.exe", false},
        comparison_case{"FileInOtherCase", L"C:\\users\\me\\Temp\\Tarvendo\\relaunch\\Tarvendo-Updater.exe", false},
        comparison_case{"ShortName", L"C:\\users\\me\\Temp\\TARVEN~1\\relaunch\\tarvendo-updater.exe", false},
        comparison_case{"DotComponentNotResolved", L"C:\\users\\me\\Temp\\.\\Tarvendo\\relaunch\\tarvendo-updater.exe",
                        false},
        comparison_case{"TemporaryFolderItself", L"C:\\users\\me\\Temp\\tarvendo-updater.exe", false},
        comparison_case{"OtherFileName", L"C:\\users\\me\\Temp\\Tarvendo\\relaunch\\setup.exe", false}),
    test_support::case_name());

// A copy that confirms nothing: it only tells how it was started.
TARVENDO_TEST_CHILD(silent_copy)
{
    // Room for MAX_PATH * 4 wide characters; the three values go one per line, in the order the
    // Relaunch test expects.
    std::vector<wchar_t> current(MAX_PATH * 4);
    GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
    write_text(fs::path(child_argument) / L"copy.txt",
               std::wstring(GetCommandLineW()) + L"\n" + current.data() + L"\n" + test_support::this_executable_path());
    return 0;
}

// Runs the relaunch with the event set, as the elevated road leaves it. The
// exit code tells whether the sequence ran (10), whether a file-system error
// ended it (20), and whether the event is still set (1).
TARVENDO_TEST_CHILD(relaunch_only)
{
    // The child's temporary folder is set from the working folder, so the copy's path is the one
    // expected_copy_path gives.
    const fs::path working = child_argument;
    use_child_temp(working);
    updater_context context;
    context.command_line = read_variable(road_command_line_variable);
    // Unnamed, manual-reset and created set: only the relaunch's own ResetEvent clears it, and the
    // copy cannot open it to confirm.
    context.instance_event.reset(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    const HANDLE event = context.instance_event.get();
    bool ran = false;
    // The switch comes from a variable, so one child serves both roads; the sequence only notes
    // that it ran.
    const relaunch_work work{read_variable(L"TARVENDO_TEST_UNINSTALL_ROAD") == L"1",
                             [&ran](updater_context&) { ran = true; }};
    int code = 0;
    try {
        relaunch_from_temp(context, work);
    } catch (const fs::filesystem_error& e) {
        // The error's text, then its code on the last line, where the tests read it after the last
        // line break.
        write_text(working / L"error.txt",
                   std::wstring(e.what(), e.what() + std::char_traits<char>::length(e.what())) + L"\n" +
                       std::to_wstring(e.code().value()));
        code = 20;
    }
    // For example, a copy failure with the event still set gives 20 + 0 + 1 = 21; running as the
    // copy gives 0 + 10 + 1 = 11; a started copy that never confirms gives 0.
    return code + (ran ? 10 : 0) + (WaitForSingleObject(event, 0) == WAIT_OBJECT_0 ? 1 : 0);
}

struct road_case : test_support::named_case {
    bool uninstall;
    const wchar_t* switch_in_front;
};

class Relaunch : public testing::TestWithParam<road_case> {};

TEST_P(Relaunch, StartsTheCopyFromItsOwnFolderAndLogsAMissingConfirmation)
{
    const test_support::temp_folder working;
    // The quoted "a b" checks that an argument with a space reaches the copy unchanged.
    const std::wstring passed = L"--tarvendo-test-child=silent_copy " + in_quotes(working.path()) + L" -x \"a b\"";
    const scoped_variable command_line(road_command_line_variable, passed);
    const scoped_variable road(L"TARVENDO_TEST_UNINSTALL_ROAD", GetParam().uninstall ? L"1" : L"0");

    // Neither the sequence nor an error; the event was reset for the copy,
    // which never set it again.
    EXPECT_EQ(test_support::start_child(L"relaunch_only", working.path().native()).wait(), 0u);

    // Where the relaunch should put the copy for this working folder's temporary folder.
    const fs::path copy = expected_copy_path(working.path());
    // Equal sizes show that the whole image was copied.
    EXPECT_EQ(fs::file_size(copy), fs::file_size(test_support::this_executable_path()));
    // The copy is not waited for past the relauncher's time-out: on a loaded
    // machine it may record itself only after the relauncher has ended.
    const std::wstring expected = in_quotes(copy) + L" " + GetParam().switch_in_front + passed + L"\n" +
                                  copy.parent_path().native() + L"\n" + copy.native();
    std::wstring record;
    // Polls for up to 60 seconds, since the file may not yet exist or may still be partial.
    test_support::eventually(
        [&] {
            record = fs::exists(working.path() / L"copy.txt") ? read_text(working.path() / L"copy.txt") : L"";
            return record == expected;
        },
        std::chrono::seconds(60));
    EXPECT_EQ(record, expected);

    const std::string log = read_log(working.path());
    // The relaunch waited for the confirmation and logged the time-out once.
    EXPECT_EQ(count_of(log, "[updater-executable] error: Updater event timed out - assuming proper start\r\n"), 1u)
        << log;
    // A single line in all, so no copy attempt failed.
    EXPECT_EQ(count_of(log, "\n"), 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(Roads, Relaunch,
                         testing::Values(road_case{"Update", false, L""},
                                         road_case{"Uninstall", true, L"--uninstall "}),
                         test_support::case_name());

TEST(RelaunchAsTheCopy, RunsTheSequenceAtOnceAndStartsNothing)
{
    const test_support::temp_folder working;
    // Places the image at the copy's path beforehand and starts it from there, so the own image
    // and the copy are spelled alike.
    const fs::path copy = expected_copy_path(working.path());
    fs::create_directories(copy.parent_path());
    fs::copy_file(test_support::this_executable_path(), copy);
    // Would the relaunch start a copy, this one would leave its record.
    const scoped_variable command_line(road_command_line_variable,
                                       L"--tarvendo-test-child=silent_copy " + in_quotes(working.path()));

    const auto child = test_support::start_process(
        copy, in_quotes(copy) + L" --tarvendo-test-child=relaunch_only " + in_quotes(working.path()));
    // 11 = sequence ran (10) + event still set (1): this path never resets the event.
    EXPECT_EQ(child.wait(), 11u);
    // No record means silent_copy was never started.
    EXPECT_FALSE(fs::exists(working.path() / L"copy.txt"));
}

TARVENDO_TEST_CHILD(report_image_path)
{
    write_text(fs::path(child_argument) / L"image.txt", test_support::this_executable_path());
    return 0;
}

// Another spelling of the copy's path is not the copy: the image would be
// copied onto itself, which the system refuses while it runs.
TEST(RelaunchAsTheCopy, OtherLetterCaseIsNotTheCopy)
{
    const test_support::temp_folder working;
    const fs::path copy = expected_copy_path(working.path());
    fs::create_directories(copy.parent_path());
    fs::copy_file(test_support::this_executable_path(), copy);
    // Differs from the copy's path only in the letter case of the relaunch folder's name.
    const fs::path spelled = copy.parent_path().parent_path() / L"RELAUNCH" / copy.filename();
    const auto reported = test_support::start_process(
        spelled, in_quotes(spelled) + L" --tarvendo-test-child=report_image_path " + in_quotes(working.path()));
    ASSERT_EQ(reported.wait(), 0u);
    // Where the system reports the name as stored on disk, the spelled path is never seen and the
    // case cannot be run.
    if (read_text(working.path() / L"image.txt") != spelled.native()) {
        GTEST_SKIP() << "the platform reports the image path as the file is named on disk (Wine does)";
    }
    const scoped_variable command_line(road_command_line_variable,
                                       L"--tarvendo-test-child=silent_copy " + in_quotes(working.path()));

    const auto child = test_support::start_process(
        spelled, in_quotes(spelled) + L" --tarvendo-test-child=relaunch_only " + in_quotes(working.path()));
    // 21 = file-system error (20) + event still set (1), since the event is reset only after the
    // copy exists.
    EXPECT_EQ(child.wait(), 21u) << read_text(working.path() / L"error.txt");
    // One logged failure for each of the five attempts.
    EXPECT_EQ(count_of(read_log(working.path()), "Failed to copy "), 5u);
    EXPECT_FALSE(fs::exists(working.path() / L"copy.txt"));
}

// Builds the system's text for a code the way the log line should show it, with the same fallback
// as the relaunch uses.
std::string system_text(DWORD code)
{
    char buffer[512]{};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                  sizeof(buffer), nullptr);
    // System messages end in a line break, which the log line does not carry before its own.
    while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' || buffer[length - 1] == ' ')) {
        --length;
    }
    return length == 0 ? "unknown error" : std::string(buffer, length);
}

TEST(RelaunchCopyHeldOpen, FiveImmediateAttemptsThenCopyFile)
{
    const test_support::temp_folder working;
    const fs::path copy = expected_copy_path(working.path());
    fs::create_directories(copy.parent_path());
    // Share mode 0 and CREATE_NEW: the file at the copy's path is created and held open
    // exclusively for the whole test.
    const unique_handle held(
        CreateFileW(copy.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    const scoped_variable command_line(road_command_line_variable,
                                       L"--tarvendo-test-child=silent_copy " + in_quotes(working.path()));

    // The event is still set: it is only reset once the copy exists.
    EXPECT_EQ(test_support::start_child(L"relaunch_only", working.path().native()).wait(), 21u);

    // Each attempt's copy is renamed over the held file, which the system
    // refuses.
    const std::wstring error = read_text(working.path() / L"error.txt");
    EXPECT_NE(error.find(L"copy_file"), std::wstring::npos) << error;
    EXPECT_EQ(error.substr(error.rfind(L'\n') + 1), std::to_wstring(ERROR_ACCESS_DENIED)) << error;

    // The expected log line for one refused attempt.
    const std::string line = "[updater-executable] error: Failed to copy " +
                             fs::path(test_support::this_executable_path()).string() + " to " + copy.string() + ": " +
                             system_text(ERROR_ACCESS_DENIED) + "\r\n";
    const std::string log = read_log(working.path());
    // Five such lines and five line breaks in all: nothing else was logged, not even a time-out,
    // since no copy was started.
    EXPECT_EQ(count_of(log, line), 5u) << log;
    EXPECT_EQ(count_of(log, "\n"), 5u) << log;
    EXPECT_FALSE(fs::exists(working.path() / L"copy.txt"));
}

// The drive fills up during each attempt: the copy of an earlier run stays as
// it was, and no attempt leaves a part of itself in the folder.
TEST(RelaunchCopyOnAFullDisk, FiveAttemptsThenCopyFileAndTheEarlierCopyStays)
{
    const test_support::temp_folder working;
    const fs::path copy = expected_copy_path(working.path());
    fs::create_directories(copy.parent_path());
    // A copy left from an earlier run, which must survive the failed attempts.
    test_support::write_bytes(copy, "copy of an earlier run");

    // The child's file sizes are limited to 1 << 20 = 1,048,576 bytes, so each attempt's writing
    // fails partway, as on a full drive.
    EXPECT_EQ(test_support::run_child_with_file_size_limit(test_support::this_executable_path(), L"relaunch_only",
                                                           working.path().native(), 1 << 20),
              21);

    const std::wstring error = read_text(working.path() / L"error.txt");
    EXPECT_NE(error.find(L"copy_file"), std::wstring::npos) << error;
    // The code the relaunch gives for the failed write.
    EXPECT_EQ(error.substr(error.rfind(L'\n') + 1), std::to_wstring(ERROR_GEN_FAILURE)) << error;
    EXPECT_EQ(count_of(read_log(working.path()), "Failed to copy "), 5u);
    // Only the copy's own name remains: no attempt left a new file behind.
    EXPECT_EQ(test_support::folder_entry_names(copy.parent_path()),
              std::vector<std::wstring>{copy.filename().wstring()});
    EXPECT_TRUE(test_support::file_bytes(copy) == "copy of an earlier run") << fs::file_size(copy) << " bytes";
    EXPECT_FALSE(fs::exists(working.path() / L"copy.txt"));
}

} // namespace
} // namespace quen::um::executables::updater
