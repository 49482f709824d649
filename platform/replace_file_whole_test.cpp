/*
 * Tests replace_file_whole and copy_file_whole in a temp folder by comparing snapshots of the
 * whole folder before and after. Covered are a normal replacement, writes that fail or raise part
 * way, a target held without delete sharing, a folder or missing-folder target, a process ended
 * mid-write, copies across the 1 MiB block size, and a disk filling up. The last two run in child
 * processes started from this same executable, declared with TARVENDO_TEST_CHILD and chosen by
 * name.
 */
#include "platform/replace_file_whole.hpp"

#include "platform/unique_resource.hpp"
#include "testing/case_name.hpp"
#include "testing/child_process.hpp"
#include "testing/eventually.hpp"
#include "testing/file_bytes.hpp"
#include "testing/file_size_limit.hpp"
#include "testing/folder_snapshot.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::file_bytes;
using test_support::take_folder_snapshot;
using test_support::write_bytes;

bool write_text(HANDLE file, const std::string& text)
{
    return write_all(file, text.data(), text.size());
}

class ReplaceFileWhole : public testing::Test {
protected:
    test_support::temp_folder temp_;
    fs::path target_ = temp_.path() / L"core.exe";
};

TEST_F(ReplaceFileWhole, ReplacesTheEarlierFileAndLeavesNothingBeside)
{
    write_bytes(target_, "earlier");
    ASSERT_TRUE(replace_file_whole(target_, [](HANDLE file) { return write_text(file, "new bytes"); }))
        << GetLastError();
    // Only the target remains, holding the new bytes; the sibling used for writing is gone.
    EXPECT_EQ(take_folder_snapshot(temp_.path()), (test_support::folder_snapshot{{L"core.exe", "new bytes"}}));

    // Made when there was none, and empty when nothing is written.
    const fs::path fresh = temp_.path() / L"fresh.dll";
    // A write that succeeds without writing leaves an empty new file.
    ASSERT_TRUE(replace_file_whole(fresh, [](HANDLE) { return true; })) << GetLastError();
    EXPECT_EQ(take_folder_snapshot(temp_.path()),
              (test_support::folder_snapshot{{L"core.exe", "new bytes"}, {L"fresh.dll", ""}}));
}

// Each way that a replacement fails, after part of the new file was written:
// the earlier file and nothing else is there afterwards.
struct failure_case : test_support::named_case {
    // Fills the new file, fails or raises after a partial write.
    std::function<bool(HANDLE)> write;
    // Held open without delete sharing during the call.
    bool hold_target;
    // The error of the failed call; 0 where `write` raises.
    DWORD error;
};

class ReplaceFileWholeFailure : public ReplaceFileWhole, public testing::WithParamInterface<failure_case> {};

TEST_P(ReplaceFileWholeFailure, KeepsTheEarlierFileAndRemovesTheNewOne)
{
    write_bytes(target_, "earlier");
    const auto before = take_folder_snapshot(temp_.path());
    unique_hfile holder;
    // The holder shares only reading, so the final rename over the target cannot replace it.
    if (GetParam().hold_target) {
        holder.reset(CreateFileW(target_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder);
    }

    try {
        // A raising write is expected to escape replace_file_whole, landing in the catch below.
        EXPECT_FALSE(replace_file_whole(target_, GetParam().write));
        EXPECT_EQ(GetLastError(), GetParam().error);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "raised while writing");
        EXPECT_EQ(GetParam().error, 0u);
    }
    holder.reset();

    // An unchanged snapshot shows that no partly written sibling was left behind.
    EXPECT_EQ(take_folder_snapshot(temp_.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ReplaceFileWholeFailure,
    testing::Values(
        failure_case{"WriteFails",
                     [](HANDLE file) {
                         // 100000 bytes go in first, so a part exists on disk when the failure is
                         // reported.
                         write_text(file, std::string(100000, 'n'));
                         SetLastError(ERROR_DISK_FULL);
                         return false;
                     },
                     false, ERROR_DISK_FULL},
        failure_case{"WriteRaises",
                     [](HANDLE file) -> bool {
                         write_text(file, "part");
                         throw std::runtime_error("raised while writing");
                     },
                     false, 0},
        // The rename is the last step: everything before it succeeded.
        failure_case{"TargetHeldWithoutDeleteSharing", [](HANDLE file) { return write_text(file, "whole"); }, true,
                     ERROR_ACCESS_DENIED}),
    test_support::case_name());

TEST_F(ReplaceFileWhole, TargetThatIsAFolderOrInAMissingFolderFails)
{
    // A folder at the target name, with content that must survive.
    fs::create_directories(target_);
    write_bytes(target_ / L"inside", "inside");
    const auto before = take_folder_snapshot(temp_.path());
    EXPECT_FALSE(replace_file_whole(target_, [](HANDLE file) { return write_text(file, "new"); }));
    EXPECT_EQ(take_folder_snapshot(temp_.path()), before);

    // The sibling cannot be created in a folder that does not exist, and that error is passed on.
    EXPECT_FALSE(replace_file_whole(temp_.path() / L"missing" / L"a.exe", [](HANDLE) { return true; }));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// argument: the target. Writes part of the new file, tells so by a marker
// beside the target, and waits to be ended.
TARVENDO_TEST_CHILD(replace_and_wait)
{
    const fs::path target = child_argument;
    return replace_file_whole(target, [&](HANDLE file) {
        write_text(file, std::string(50000, 'p'));
        // The marker appears only after part of the new file is written, telling the parent that
        // the sibling now exists.
        write_bytes(fs::path(target.native() + L".marker"), "");
        // A minute's sleep keeps the child inside the write until the parent ends it.
        Sleep(60000);
        return true;
    }) ? 0 : 1;
}

TEST_F(ReplaceFileWhole, ProcessEndedDuringTheWriteLeavesOnlyTheEarlierFile)
{
    write_bytes(target_, "earlier");
    const fs::path marker = target_.native() + L".marker";
    const auto child = test_support::start_child(L"replace_and_wait", target_.native());
    ASSERT_TRUE(test_support::eventually([&] { return fs::exists(marker); }, 30s));
    // Three entries: the target, the partly written sibling and the marker.
    EXPECT_EQ(take_folder_snapshot(temp_.path()).size(), 3u) << "the new file is there while it is written";
    child.terminate();
    // The marker is the test's own, removed so the final snapshot holds only the target.
    fs::remove(marker);
    // The system removes the new file as the dead process's handle closes.
    EXPECT_TRUE(test_support::eventually(
        [&] { return take_folder_snapshot(temp_.path()) == test_support::folder_snapshot{{L"core.exe", "earlier"}}; },
        10s));
}

std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // Without the i/4093 term the bytes would repeat every 256, so a block copied to a wrong
        // offset that is a multiple of 256 would still match; the term shifts the sequence every
        // 4093 bytes.
        bytes[i] = static_cast<char>(i * 31 + i / 4093);
    }
    return bytes;
}

// Around the copy's block of 1 MiB.
TEST_F(ReplaceFileWhole, CopyKeepsTheBytesAndTheSourcesLastWriteTime)
{
    const fs::path source = temp_.path() / L"source.exe";
    // Empty, one byte, exactly one block, one block plus a byte, and three blocks.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1} << 20, (std::size_t{1} << 20) + 1,
                                   std::size_t{3} << 20}) {
        write_bytes(source, pattern(size));
        // Moved a day back so a copy that keeps a fresh write time shows a different time.
        fs::last_write_time(source, fs::last_write_time(source) - 24h);
        write_bytes(target_, "earlier");
        ASSERT_TRUE(copy_file_whole(source, target_)) << size << ": " << GetLastError();
        EXPECT_TRUE(file_bytes(target_) == pattern(size)) << size;
        EXPECT_EQ(fs::last_write_time(target_), fs::last_write_time(source)) << size;
        // Only the source and the target, with no sibling left.
        EXPECT_EQ(take_folder_snapshot(temp_.path()).size(), 2u) << size;
    }
}

TEST_F(ReplaceFileWhole, CopyOfAMissingSourceFailsAndKeepsTheTarget)
{
    write_bytes(target_, "earlier");
    EXPECT_FALSE(copy_file_whole(temp_.path() / L"missing.exe", target_));
    // Opening the missing source fails before any new file is made, so the target stays.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(take_folder_snapshot(temp_.path()), (test_support::folder_snapshot{{L"core.exe", "earlier"}}));
}

// argument: source|target. 0 when copied, else the copy's error code.
TARVENDO_TEST_CHILD(copy_whole)
{
    // Splits the argument at the bar into the source and the target path.
    const std::size_t bar = child_argument.find(L'|');
    if (copy_file_whole(child_argument.substr(0, bar), child_argument.substr(bar + 1))) {
        return 0;
    }
    // The failed copy's error code becomes the exit code the parent checks.
    return static_cast<int>(GetLastError());
}

// The disk fills up in the middle of the copy, for real.
TEST_F(ReplaceFileWhole, CopyOntoAFullDiskKeepsTheEarlierFileAndLeavesNoPart)
{
    const fs::path source = temp_.path() / L"source.exe";
    write_bytes(source, pattern(std::size_t{2} << 20));
    write_bytes(target_, "earlier");
    const auto earlier_time = fs::last_write_time(target_);

    // The child may write files of at most 1 MiB, half of the 2 MiB source.
    const int code = test_support::run_child_with_file_size_limit(
        test_support::this_executable_path(), L"copy_whole", source.native() + L"|" + target_.native(), 1 << 20);

    EXPECT_EQ(code, ERROR_GEN_FAILURE);
    // No sibling left behind, only the two files the test made.
    EXPECT_EQ(test_support::folder_entry_names(temp_.path()), (std::vector<std::wstring>{L"core.exe", L"source.exe"}));
    EXPECT_EQ(file_bytes(target_), "earlier");
    // The earlier file keeps its write time, so it was not rewritten either.
    EXPECT_EQ(fs::last_write_time(target_), earlier_time);

    // Under a limit above the file's size the same child copies: the limit
    // made the failure.
    EXPECT_EQ(test_support::run_child_with_file_size_limit(test_support::this_executable_path(), L"copy_whole",
                                                           source.native() + L"|" + target_.native(), 4 << 20),
              0);
    // The copy under the 4 MiB limit replaced the earlier file completely.
    EXPECT_TRUE(file_bytes(target_) == pattern(std::size_t{2} << 20));
}

} // namespace
} // namespace quen::um::executables::updater
