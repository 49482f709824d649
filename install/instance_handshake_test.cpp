/*
 * Uses a manual-reset event: clear, it reads as unconfirmed; once set, it confirms, and the wait
 * returns at once without raising.
 */
#include "install/instance_handshake.hpp"

#include "platform/result_exception.hpp"
#include "platform/unique_resource.hpp"

#include <gtest/gtest.h>

namespace quen::um::executables::updater {
namespace {

TEST(InstanceHandshake, ASetEventConfirmsAndAClearOneDoesNot)
{
    // Manual reset, so no check consumes the signal that the later checks rely on.
    const unique_handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    ASSERT_TRUE(event);
    EXPECT_FALSE(instance_confirmed(event.get(), 0xfb0e91daf772bbbe));
    ASSERT_TRUE(SetEvent(event.get()));
    EXPECT_TRUE(instance_confirmed(event.get(), 0xfb0e91daf772bbbe));
    EXPECT_NO_THROW(wait_for_confirmation(event.get(), 0xfb0e91daf772bbbe));
}

} // namespace
} // namespace quen::um::executables::updater
