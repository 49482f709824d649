#include "platform/native_process.hpp"

#include "platform/process_start.hpp"
#include "platform/result_exception.hpp"
#include "platform/text_encoding.hpp"
#include "testing/case_name.hpp"
#include "testing/stand_in_control.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

std::wstring quoted(const fs::path& path)
{
    return L"\"" + path.native() + L"\"";
}

fs::path current_folder()
{
    return fs::current_path();
}

// The handles open in this process. GetProcessHandleCount gives 0 under
// Wine, so every small handle value is asked for instead.
DWORD handle_count()
{
    DWORD count = 0;
    for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
    }
    return count;
}

DWORD wait_for_exit(HANDLE process)
{
    EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    return code;
}

class NativeProcessStart : public testing::Test {
protected:
    void SetUp() override { test_support::install_stand_in(image_); }

    test_support::temp_folder temp_;
    fs::path image_ = temp_.path() / L"bin" / L"native-child.exe";
    fs::path record_ = temp_.path() / L"record.txt";
};

struct folder_case : test_support::named_case {
    bool give_folder;
};

class NativeProcessFolder : public NativeProcessStart, public testing::WithParamInterface<folder_case> {};

// Without a folder the child runs in the caller's current folder; with one,
// in that folder. Either way it gets a copy of the caller's environment.
TEST_P(NativeProcessFolder, ChildSeesTheFolderAndTheCallersEnvironment)
{
    const test_support::stand_in_steps steps(L"native-child", L"record=" + record_.native() + L";exit=23");
    SetEnvironmentVariableW(L"SID", L"session-for-the-child");
    const fs::path folder = temp_.path() / L"bin";
    const std::wstring command_line = quoted(image_) + L" --protected -x";

    process_handles started;
    const std::int32_t status = create_user_process(
        image_.native(), command_line, started,
        GetParam().give_folder ? std::optional<std::wstring>(folder.native()) : std::nullopt);
    SetEnvironmentVariableW(L"SID", nullptr);
    ASSERT_GE(status, 0) << std::hex << status;
    ASSERT_NE(started.process(), nullptr);
    ASSERT_NE(started.thread(), nullptr);
    // The identifiers are the ones of the handles handed back.
    EXPECT_EQ(started.process_id(), GetProcessId(started.process()));
    EXPECT_EQ(started.thread_id(), GetThreadId(started.thread()));
    EXPECT_NE(started.process_id(), GetCurrentProcessId());
    EXPECT_EQ(wait_for_exit(started.process()), 23u);

    const auto records = test_support::read_stand_in_records(record_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("command_line"), to_utf8(command_line));
    EXPECT_EQ(records[0].at("sid"), "session-for-the-child");
    const fs::path expected_folder = GetParam().give_folder ? folder : current_folder();
    // The folder may come back with a trailing separator.
    EXPECT_EQ(fs::path(records[0].at("current_folder")).lexically_normal() / L"",
              expected_folder.lexically_normal() / L"");
}

INSTANTIATE_TEST_SUITE_P(Folders, NativeProcessFolder,
                         testing::Values(folder_case{"NoFolderGiven", false}, folder_case{"FolderGiven", true}),
                         test_support::case_name());

TEST_F(NativeProcessStart, MissingImageGivesANegativeStatusAndEmptyOwners)
{
    const fs::path missing = temp_.path() / L"missing.exe";
    // Two events stand in for what an earlier start left in the owner.
    process_handles started(PROCESS_INFORMATION{CreateEventW(nullptr, TRUE, FALSE, nullptr),
                                                CreateEventW(nullptr, TRUE, FALSE, nullptr), 7, 8});
    ASSERT_NE(started.process(), nullptr);
    ASSERT_NE(started.thread(), nullptr);
    const DWORD before = handle_count();

    SetLastError(1234);
    const std::int32_t status = create_user_process(missing.native(), quoted(missing), started, std::nullopt);
    EXPECT_LT(status, 0);
    EXPECT_EQ(started.process(), nullptr);
    EXPECT_EQ(started.thread(), nullptr);
    EXPECT_EQ(started.process_id(), 0u);
    EXPECT_EQ(started.thread_id(), 0u);
    // The two events the owners held were closed, and nothing else stays open.
    EXPECT_EQ(handle_count(), before - 2);
}

// The native texts count their bytes in 16 bits: a longer command line or
// folder starts nothing and says so, before anything is created.
TEST_F(NativeProcessStart, TextLongerThanTheNativeCountGivesNameTooLong)
{
    const std::wstring too_long(32768, L'x');
    const std::wstring fitting = quoted(image_);
    process_handles started;
    EXPECT_EQ(static_cast<std::uint32_t>(
                  create_user_process(image_.native(), fitting + L" " + too_long, started, std::nullopt)),
              0xC0000106u);
    EXPECT_FALSE(started);
    EXPECT_EQ(static_cast<std::uint32_t>(create_user_process(image_.native(), fitting, started, L"C:\\" + too_long)),
              0xC0000106u);
    EXPECT_FALSE(started);
}

// Whatever the call hands back beside the two owners' handles (the image
// file and its section, on Windows) is closed before it returns.
TEST_F(NativeProcessStart, LeavesNoHandleOpenBeyondTheTwoOwners)
{
    process_handles started;
    const DWORD before = handle_count();
    ASSERT_GE(create_user_process(image_.native(), quoted(image_), started, std::nullopt), 0);
    EXPECT_EQ(handle_count(), before + 2);
    wait_for_exit(started.process());
    started.reset();
    EXPECT_EQ(handle_count(), before);
}

TEST_F(NativeProcessStart, StartProcessRunsInTheGivenFolder)
{
    const test_support::stand_in_steps steps(L"native-child", L"record=" + record_.native() + L";exit=4");
    const DWORD before = handle_count();
    {
        const process_handles started =
            start_process(0x1d2c3b4a59687706, quoted(image_) + L" a b", {.current_folder = temp_.path().c_str()});
        ASSERT_NE(started.process(), nullptr);
        ASSERT_NE(started.thread(), nullptr);
        EXPECT_EQ(started.process_id(), GetProcessId(started.process()));
        EXPECT_EQ(started.thread_id(), GetThreadId(started.thread()));
        EXPECT_EQ(wait_for_exit_code(started, 0x2e3d4c5b6a798817, 0x3f4e5d6c7b8a9928), 4u);
        EXPECT_EQ(handle_count(), before + 2);
    }
    EXPECT_EQ(handle_count(), before);

    const auto records = test_support::read_stand_in_records(record_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("command_line"), to_utf8(quoted(image_) + L" a b"));
    EXPECT_EQ(fs::path(records[0].at("current_folder")).lexically_normal() / L"",
              temp_.path().lexically_normal() / L"");
}

// A named image runs whatever the command line's first token says, and
// without a folder the child runs in the caller's.
TEST_F(NativeProcessStart, StartProcessRunsTheNamedImageWithTheCommandLineAsGiven)
{
    const test_support::stand_in_steps steps(L"native-child", L"record=" + record_.native() + L";exit=9");
    const std::wstring command_line = L"not-the-image.exe --first \"second one\"";
    const process_handles started =
        start_process(0x1d2c3b4a59687706, command_line, {.image = image_.c_str(), .hidden = true});
    EXPECT_EQ(wait_for_exit_code(started, 0x2e3d4c5b6a798817, 0x3f4e5d6c7b8a9928), 9u);

    const auto records = test_support::read_stand_in_records(record_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("command_line"), to_utf8(command_line));
    EXPECT_EQ(fs::path(records[0].at("current_folder")).lexically_normal() / L"",
              current_folder().lexically_normal() / L"");
}

TEST_F(NativeProcessStart, StartProcessRaisesTheSystemsCodeForAMissingImageAtItsSite)
{
    const auto start_missing = [&] {
        try {
            start_process(0x1d2c3b4a59687706, quoted(temp_.path() / L"missing.exe"),
                          {.current_folder = temp_.path().c_str()});
            ADD_FAILURE() << "no exception";
        } catch (const ResultException& e) {
            EXPECT_EQ(static_cast<std::uint32_t>(e.GetErrorCode()), 0x80070002u);
            EXPECT_EQ(e.GetFailureInfo().location, 0x1d2c3b4a59687706);
        }
    };
    // The first failed start in a process leaves two handles of the
    // system's own open under Wine; only what a later one leaves counts.
    start_missing();
    const DWORD before = handle_count();
    start_missing();
    EXPECT_EQ(handle_count(), before);
}

} // namespace
} // namespace quen::um::executables::updater
