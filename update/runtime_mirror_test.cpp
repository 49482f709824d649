#include "update/runtime_mirror.hpp"
#include "testing/update/log_count_test_support.hpp"

#include "app/logger.hpp"
#include "platform/unique_resource.hpp"
#include "testing/case_name.hpp"
#include "testing/child_process.hpp"
#include "testing/eventually.hpp"
#include "testing/file_bytes.hpp"
#include "testing/file_size_limit.hpp"
#include "testing/folder_snapshot.hpp"
#include "testing/path_forms.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <fstream>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::count_in_log;
using test_support::file_bytes;
using test_support::write_bytes;

class RuntimeMirror : public testing::Test {
protected:
    void SetUp() override
    {
        write_bytes(installation_ / L"a.exe", "a");
        write_bytes(installation_ / L"b.dll", "bb");
        write_bytes(installation_ / L"sub" / L"c.txt", "c");
        fs::create_directories(runtime_);
    }

    test_support::temp_folder temp_;
    fs::path installation_ = temp_.path() / L"Tarvendo";
    fs::path runtime_ = installation_ / L"runtime";
};

TEST_F(RuntimeMirror, FirstRunCopiesEveryRegularFileWithItsTime)
{
    mirror_installation(installation_, runtime_);
    EXPECT_EQ(file_bytes(runtime_ / L"a.exe"), "a");
    EXPECT_EQ(file_bytes(runtime_ / L"b.dll"), "bb");
    EXPECT_EQ(fs::last_write_time(runtime_ / L"a.exe"), fs::last_write_time(installation_ / L"a.exe"));
    // Folders are not mirrored, "runtime" itself included.
    EXPECT_FALSE(fs::exists(runtime_ / L"sub"));
    EXPECT_FALSE(fs::exists(runtime_ / L"runtime"));
}

// An installation folder past MAX_PATH, with its "runtime" deeper still: the
// copies carry their times, and a second run finds them current.
TEST(RuntimeMirrorDeepFolder, CopiesWithTheirTimesAndFindsThemCurrentAfterwards)
{
    const test_support::temp_folder temp;
    const fs::path installation = test_support::folder_of_length(temp.path(), 262);
    const fs::path runtime = installation / L"runtime";
    fs::create_directories(runtime);
    write_bytes(installation / L"a.exe", "a");

    mirror_installation(installation, runtime);
    EXPECT_EQ(file_bytes(runtime / L"a.exe"), "a");
    EXPECT_EQ(fs::last_write_time(runtime / L"a.exe"), fs::last_write_time(installation / L"a.exe"));

    // A copy that counts as current is left as it is.
    write_bytes(runtime / L"a.exe", "kept");
    fs::last_write_time(runtime / L"a.exe", fs::last_write_time(installation / L"a.exe"));
    mirror_installation(installation, runtime);
    EXPECT_EQ(file_bytes(runtime / L"a.exe"), "kept");
}

struct time_case : test_support::named_case {
    std::chrono::seconds copy_offset; // the copy's time against the source's
    bool copied;
};

class RuntimeMirrorTimes : public RuntimeMirror, public testing::WithParamInterface<time_case> {};

TEST_P(RuntimeMirrorTimes, CopiesWhenTheTimesDiffer)
{
    write_bytes(runtime_ / L"a.exe", "stale");
    // Set, not left to the clock: two writes in a row may get the same time.
    fs::last_write_time(runtime_ / L"a.exe", fs::last_write_time(installation_ / L"a.exe") + GetParam().copy_offset);
    // A copy left over from an earlier installation stays.
    write_bytes(runtime_ / L"gone.exe", "gone");

    mirror_installation(installation_, runtime_);

    EXPECT_EQ(file_bytes(runtime_ / L"a.exe"), GetParam().copied ? "a" : "stale");
    EXPECT_EQ(file_bytes(runtime_ / L"gone.exe"), "gone");
}

INSTANTIATE_TEST_SUITE_P(Times, RuntimeMirrorTimes,
                         testing::Values(time_case{"CopyOlder", -60s, true}, time_case{"CopyNewer", 60s, true},
                                         time_case{"SameTime", 0s, false}),
                         test_support::case_name());

// The copy is held open without sharing by another process for the whole
// run: every attempt fails, as the new copy's rename over it is refused.
TEST_F(RuntimeMirror, LockedCopyGivesSixErrorLinesThenCopyFile)
{
    write_bytes(runtime_ / L"a.exe", "held");
    fs::last_write_time(runtime_ / L"a.exe", fs::last_write_time(installation_ / L"a.exe") - 1h);
    const std::wstring locked = (runtime_ / L"a.exe").native();
    const auto holder = test_support::start_child(L"hold_file_without_sharing", locked);
    // The holder signals by creating a marker once the file is open.
    const fs::path marker = fs::path(locked + L".held");
    ASSERT_TRUE(test_support::eventually([&] { return fs::exists(marker); }, 10s));
    const std::string line = "Failed to copy file \"" + (installation_ / L"a.exe").string() + "\" to \"" +
        (runtime_ / L"a.exe").string() + "\": ";
    const std::size_t before = count_in_log(line);

    try {
        mirror_installation(installation_, runtime_);
        ADD_FAILURE() << "no exception";
    } catch (const fs::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("copy_file"), std::string::npos) << e.what();
        EXPECT_EQ(e.code().value(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(e.path1(), installation_ / L"a.exe");
        EXPECT_EQ(e.path2(), runtime_ / L"a.exe");
    }
    EXPECT_EQ(count_in_log(line), before + 6);
    holder.terminate();
}

TEST_F(RuntimeMirror, MissingInstallationFolderRaisesTheIteratorsError)
{
    try {
        mirror_installation(temp_.path() / L"missing", runtime_);
        ADD_FAILURE() << "no exception";
    } catch (const fs::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("directory_iterator::directory_iterator"), std::string::npos)
            << e.what();
    }
}

// argument: the installation folder, with "runtime" in it, and a folder of
// the child's own as its temporary folder (for its log). Writes the error of
// a mirror that raised to "error.txt" there and gives 20; 0 when mirrored.
TARVENDO_TEST_CHILD(mirror_into_runtime)
{
    const fs::path installation = child_argument;
    const fs::path working = installation.parent_path() / L"child";
    test_support::use_as_temporary_folder(working);
    try {
        mirror_installation(installation, installation / L"runtime");
    } catch (const fs::filesystem_error& e) {
        write_bytes(working / L"error.txt", std::string(e.what()) + "\n" + std::to_string(e.code().value()));
        return 20;
    }
    return 0;
}

// The drive fills up while the core is copied: the earlier copy stays as it
// was, time included, so the next mirror takes the file again.
TEST_F(RuntimeMirror, FullDiskKeepsTheEarlierCopyAndLeavesNoPart)
{
    const std::string core(std::size_t{3} << 20, 'c');
    write_bytes(installation_ / L"a.exe", core);
    fs::remove(installation_ / L"b.dll"); // mirrored or not, by the folder's order
    write_bytes(runtime_ / L"a.exe", "earlier");
    const auto earlier_time = fs::last_write_time(installation_ / L"a.exe") - 1h;
    fs::last_write_time(runtime_ / L"a.exe", earlier_time);
    const fs::path working = temp_.path() / L"child";
    fs::create_directories(working);

    EXPECT_EQ(test_support::run_child_with_file_size_limit(test_support::this_executable_path(),
                                                           L"mirror_into_runtime", installation_.native(), 1 << 20),
              20);

    const std::string error = file_bytes(working / L"error.txt");
    EXPECT_NE(error.find("copy_file"), std::string::npos) << error;
    EXPECT_EQ(error.substr(error.rfind('\n') + 1), std::to_string(ERROR_GEN_FAILURE)) << error;
    const std::string log = file_bytes(test_support::log_file_in(working));
    EXPECT_EQ(test_support::count_of(log, "Failed to copy file \"" + (installation_ / L"a.exe").string() + "\" to \"" +
                                              (runtime_ / L"a.exe").string() + "\": "),
              6u)
        << log;
    EXPECT_EQ(test_support::folder_entry_names(runtime_), std::vector<std::wstring>{L"a.exe"});
    EXPECT_TRUE(file_bytes(runtime_ / L"a.exe") == "earlier") << fs::file_size(runtime_ / L"a.exe") << " bytes";
    EXPECT_EQ(fs::last_write_time(runtime_ / L"a.exe"), earlier_time);

    mirror_installation(installation_, runtime_);
    EXPECT_TRUE(file_bytes(runtime_ / L"a.exe") == core);
    EXPECT_EQ(fs::last_write_time(runtime_ / L"a.exe"), fs::last_write_time(installation_ / L"a.exe"));
}

TARVENDO_TEST_CHILD(hold_file_without_sharing)
{
    const unique_hfile file(CreateFileW(child_argument.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return 1;
    }
    std::ofstream(fs::path(child_argument + L".held")) << "held";
    Sleep(60000);
    return 0;
}

} // namespace
} // namespace quen::um::executables::updater
