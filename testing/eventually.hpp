#pragma once
// Waiting in a test for something another process or thread brings about:
// poll the condition itself instead of sleeping for a time that a busy
// machine may overrun.
//
//     ASSERT_TRUE(test_support::eventually([&] { return fs::exists(marker); }, 10s));

#include <chrono>
#include <thread>

namespace quen::um::executables::updater::test_support {

// Asks `condition` until it holds or `timeout` has passed, every `interval`;
// true when it held. It is asked once more after the time-out, so a condition
// reached during the last interval still counts.
template <typename Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(interval);
    }
    return static_cast<bool>(condition());
}

} // namespace quen::um::executables::updater::test_support
