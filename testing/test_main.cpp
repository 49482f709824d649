#include "testing/child_process.hpp"

#include <gtest/gtest.h>

int wmain(int argc, wchar_t** argv)
{
    int exit_code = 0;
    if (quen::um::executables::updater::test_support::run_child_if_requested(argc, argv, exit_code)) {
        return exit_code;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
