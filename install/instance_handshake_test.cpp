#include "install/instance_handshake.hpp"

#include "platform/result_exception.hpp"
#include "platform/unique_resource.hpp"

#include <gtest/gtest.h>

namespace quen::um::executables::updater {
namespace {

constexpr failure_location_id handshake_site = 0xfb0e91daf772bbbe;

TEST(InstanceHandshake, ASetEventConfirmsAndAClearOneDoesNot)
{
    const unique_handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    ASSERT_TRUE(event);
    EXPECT_FALSE(instance_confirmed(event.get(), handshake_site));
    ASSERT_TRUE(SetEvent(event.get()));
    EXPECT_TRUE(instance_confirmed(event.get(), handshake_site));
    EXPECT_NO_THROW(wait_for_confirmation(event.get(), handshake_site));
}

// A wait that fails says why through the last error; the failure must carry
// that reason, not the wait's own WAIT_FAILED.
TEST(InstanceHandshake, AFailedWaitRaisesTheSystemsErrorAtTheSite)
{
    // A handle value that names nothing in this process.
    const HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7ffc));
    for (const bool waiting : {false, true}) {
        try {
            if (waiting) {
                wait_for_confirmation(bogus, handshake_site);
            } else {
                instance_confirmed(bogus, handshake_site);
            }
            ADD_FAILURE() << "nothing was raised, waiting: " << waiting;
        } catch (const ResultException& e) {
            EXPECT_EQ(static_cast<std::uint32_t>(e.GetErrorCode()), 0x80070006u) << "waiting: " << waiting;
            EXPECT_EQ(e.GetFailureInfo().location, handshake_site);
        }
    }
}

} // namespace
} // namespace quen::um::executables::updater
