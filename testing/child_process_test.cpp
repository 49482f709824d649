/*
 * Checks that a registered child mode runs in a started copy of the test program, with its return
 * value as the exit code. Also checks, with a table of scripted start results, that
 * start_with_retries asks again only after ERROR_INTERNAL_ERROR and stops at the attempt limit.
 */
#include "testing/child_process.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quen::um::executables::updater {
namespace {

TARVENDO_TEST_CHILD(ends_with_its_argument)
{
    // For the argument "7" the child returns 7, which becomes its process exit code.
    return std::stoi(child_argument);
}

TEST(StartProcess, ChildRunsAndEndsWithItsCode)
{
    EXPECT_EQ(test_support::start_child(L"ends_with_its_argument", L"7").wait(), 7u);
}

// Each row: what the starts give in turn (0 for a start that succeeds), the
// attempts allowed, and what the caller gets and how often it started.
struct retry_case {
    const char* name;
    // Entries after the last expected start must stay unread. The trailing 0 in "internal error
    // every time" would turn into a success if a fourth start happened.
    std::vector<DWORD> results;
    int attempts;
    std::optional<DWORD> failure;
    std::size_t starts;
};

TEST(StartWithRetries, RetriesOnlyWhatWineRefusesOnlyNowAndThen)
{
    const std::vector<retry_case> cases = {
        {"first start succeeds", {0}, 3, std::nullopt, 1},
        {"internal error, then success", {ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR, 0}, 3, std::nullopt, 3},
        {"internal error every time", {ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR, 0}, 3,
         ERROR_INTERNAL_ERROR, 3},
        {"a missing program is not asked again", {ERROR_FILE_NOT_FOUND, 0}, 3, ERROR_FILE_NOT_FOUND, 1},
        {"another error after an internal one ends it", {ERROR_INTERNAL_ERROR, ERROR_ACCESS_DENIED, 0}, 3,
         ERROR_ACCESS_DENIED, 2},
    };
    for (const auto& row : cases) {
        std::size_t starts = 0;
        const auto start = [&]() -> std::optional<process_start_failure> {
            // at() throws if a start is asked for more often than the row scripts, so an extra
            // start fails the test.
            const DWORD result = row.results.at(starts++);
            if (result == 0) {
                return std::nullopt;
            }
            return process_start_failure{"CreateProcessW", result, 0};
        };
        // A pause of 0 keeps the table from sleeping. For "another error after an internal one
        // ends it", the first failure is retried and ERROR_ACCESS_DENIED ends it after 2 starts.
        const auto failure = test_support::start_with_retries(start, row.attempts, 0);
        EXPECT_EQ(starts, row.starts) << row.name;
        ASSERT_EQ(failure.has_value(), row.failure.has_value()) << row.name;
        if (failure) {
            EXPECT_EQ(failure->last_error, *row.failure) << row.name;
        }
    }
}

} // namespace
} // namespace quen::um::executables::updater
