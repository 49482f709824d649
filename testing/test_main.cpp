#include "testing/child_process.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

// A start-up under test may relaunch its own image, which here is the test
// program, with the updater's arguments. Such a copy must not run the whole
// suite beside the test that started it: only GoogleTest's own flags start
// tests.
bool started_as_a_test_run(int argc, wchar_t** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!std::wstring_view(argv[i]).starts_with(L"--gtest_")) {
            return false;
        }
    }
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    int exit_code = 0;
    if (quen::um::executables::updater::test_support::run_child_if_requested(argc, argv, exit_code)) {
        return exit_code;
    }
    if (!started_as_a_test_run(argc, argv)) {
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
