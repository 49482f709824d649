/*
 * Starts copies of an idle helper program under chosen image names and checks what
 * find_core_process reports for them. Each copy gets a temporary folder of its own, so several
 * copies can share one name. TearDown terminates every started process before the fixture's
 * members, the folders among them, are destroyed, so no folder is removed while its program still
 * runs.
 */
#include "app/core_process_lookup.hpp"

#include "testing/child_process.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

// Copies of a program that only waits, under the names the lookup meets.
class FindCoreProcess : public testing::Test {
protected:
    void TearDown() override
    {
        for (const auto& process : processes_) {
            process.terminate();
        }
    }

    DWORD start_copy_named(const wchar_t* name)
    {
        folders_.push_back(std::make_unique<test_support::temp_folder>());
        const fs::path image = folders_.back()->path() / name;
        fs::copy_file(fs::path(test_support::this_executable_path()).parent_path() / L"tarvendo_idle_process.exe",
                      image);
        // The quoted image path is passed again as the first argument, so the child sees its own
        // name where a program name is expected.
        processes_.push_back(test_support::start_process(image.native(), L"\"" + image.native() + L"\""));
        return processes_.back().id();
    }

private:
    std::vector<std::unique_ptr<test_support::temp_folder>> folders_;
    std::vector<test_support::child_process> processes_;
};

TEST_F(FindCoreProcess, NoCoreGivesNoValue)
{
    EXPECT_EQ(find_core_process(std::nullopt), std::nullopt);
    EXPECT_EQ(find_core_process(0), std::nullopt);
}

TEST_F(FindCoreProcess, SkippingTheFirstCoreFindsTheSecond)
{
    const DWORD a = start_copy_named(L"tarvendo-anti-cheat.exe");
    const DWORD b = start_copy_named(L"tarvendo-anti-cheat.exe");

    const auto first = find_core_process(std::nullopt);
    ASSERT_TRUE(first.has_value());
    // Snapshot order decides which of the two comes first, so either one is accepted.
    ASSERT_TRUE(*first == a || *first == b) << *first;
    // Skipping 0, as start-up does without "IGNORE_CORE", skips nothing.
    EXPECT_EQ(find_core_process(0), first);

    // Skipping whichever was found first must give the other one, whatever order the snapshot had.
    const auto second = find_core_process(*first);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, *first == a ? b : a);
}

TEST_F(FindCoreProcess, SkippingTheOnlyCoreGivesNoValue)
{
    const DWORD only = start_copy_named(L"tarvendo-anti-cheat.exe");
    EXPECT_EQ(find_core_process(std::nullopt), std::optional(only));
    EXPECT_EQ(find_core_process(only), std::nullopt);
}

TEST_F(FindCoreProcess, NamesThatDifferOnlyInCaseOrSuffixAreNotTheCore)
{
    // Each of the three names differs from the core's only by case or an extra ".exe", and the
    // exact comparison must reject all of them.
    start_copy_named(L"Tarvendo-Anti-Cheat.exe");
    start_copy_named(L"tarvendo-anti-cheat.EXE");
    start_copy_named(L"tarvendo-anti-cheat.exe.exe");
    EXPECT_EQ(find_core_process(std::nullopt), std::nullopt);
}

} // namespace
} // namespace quen::um::executables::updater
