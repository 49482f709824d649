/*
 * Tests the log routing. A recording handler checks each non-fatal level's prefix, text offset and
 * line end. A child process shows that a fatal log call returns only when a handler claims the
 * message.
 */
#include "crash_reporting/log_message.hpp"

#include "testing/child_process.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quen::um::executables::updater::crash_reporting {
namespace {

struct seen_message {
    int severity;
    std::size_t message_start;
    std::string message;
};
// Filled by keep_message, which claims every message, so nothing reaches the debugger while it is
// installed.
std::vector<seen_message> seen;

bool keep_message(int severity, const char*, int, std::size_t message_start, const std::string& message)
{
    seen.push_back({severity, message_start, message});
    return true;
}

// Runs as its own process, because an unclaimed fatal message aborts; reaching the return of 7
// proves the log call came back.
TARVENDO_TEST_CHILD(fatal_message)
{
    if (child_argument == L"handled") {
        set_log_message_handler(&keep_message);
    }
    TARVENDO_CRASH_LOG(log_fatal, "cannot go on");
    return 7;
}

TEST(LogMessage, TheHandlerGetsSeverityPrefixTextAndLineEnd)
{
    set_log_message_handler(&keep_message);
    seen.clear();
    for (const int severity : {log_verbose, log_info, log_warning, log_error, log_error_report}) {
        TARVENDO_CRASH_LOG(severity, "text " + std::to_string(severity));
    }
    // Removed before the checks, so that messages logged later do not add to seen.
    set_log_message_handler(nullptr);
    ASSERT_EQ(seen.size(), 5u);
    const char* names[] = {"VERBOSE", "INFO", "WARNING", "ERROR", "ERROR_REPORT"};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const std::string& message = seen[i].message;
        // The levels start at log_verbose, which is -1, so entry i carries level i - 1.
        EXPECT_EQ(seen[i].severity, static_cast<int>(i) - 1);
        EXPECT_EQ(message.substr(seen[i].message_start), "text " + std::to_string(seen[i].severity) + "\n");
        EXPECT_EQ(message.front(), '[');
        EXPECT_NE(message.find(std::string(":") + names[i] + ":log_message_test.cpp("), std::string::npos) << message;
    }
}

TEST(LogMessage, FatalEndsTheProcessUnlessTheHandlerTookIt)
{
    EXPECT_EQ(test_support::start_child(L"fatal_message", L"handled").wait(), 7u);
    // Without a handler, the abort ends the child before it can return 7.
    EXPECT_NE(test_support::start_child(L"fatal_message", L"unhandled").wait(), 7u);
}

} // namespace
} // namespace quen::um::executables::updater::crash_reporting
