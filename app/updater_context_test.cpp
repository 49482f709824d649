/*
 * Builds a filled updater_context around a real event handle and checks that moves empty the
 * source, that passing the record by value closes the event when the callee returns, and that
 * assigning over a record closes the event it held. Whether a handle is still open is probed with
 * GetHandleInformation.
 */
#include "app/updater_context.hpp"

#include <gtest/gtest.h>

namespace quen::um::executables::updater {
namespace {

bool is_open(HANDLE h)
{
    DWORD flags = 0;
    // GetHandleInformation fails on a closed handle, so its result tells whether the handle is
    // still open.
    return GetHandleInformation(h, &flags) != FALSE;
}

updater_context make_context(HANDLE event)
{
    updater_context context;
    context.command_line = L"-x -u tarvendo://a";
    context.installation_path = L"C:\\users\\me\\AppData\\Local\\Tarvendo";
    context.instance_state = instance_existed;
    context.instance_event = unique_handle(event);
    context.module_instance = GetModuleHandleW(nullptr);
    context.core_process_id = 1234;
    context.elevated = true;
    return context;
}

// A start road takes the record by value and so destroys it when it returns.
void road(updater_context context, HANDLE expected_event)
{
    EXPECT_EQ(context.instance_event.get(), expected_event);
}

TEST(UpdaterContext, MoveTakesEverythingAndLeavesAnEmptySource)
{
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    updater_context source = make_context(event);
    updater_context target(std::move(source));

    EXPECT_EQ(source.instance_event.get(), nullptr);
    EXPECT_TRUE(source.command_line.empty());
    EXPECT_TRUE(source.installation_path.empty());
    EXPECT_EQ(target.instance_event.get(), event);
    EXPECT_EQ(target.command_line, L"-x -u tarvendo://a");
    EXPECT_EQ(target.installation_path, L"C:\\users\\me\\AppData\\Local\\Tarvendo");
    EXPECT_EQ(target.instance_state, instance_existed);
    EXPECT_EQ(target.core_process_id, 1234u);
    EXPECT_TRUE(target.elevated);

    updater_context assigned;
    assigned = std::move(target);
    EXPECT_EQ(target.instance_event.get(), nullptr);
    EXPECT_TRUE(target.command_line.empty());
    EXPECT_EQ(assigned.instance_event.get(), event);
    // After two moves the event is still open: moving never closes the handle it carries.
    EXPECT_TRUE(is_open(event));
}

TEST(UpdaterContext, TheRoadThatTakesTheRecordClosesTheEvent)
{
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    updater_context context = make_context(event);
    road(std::move(context), event);
    // road's by-value parameter is destroyed as road returns, which closes the event before this
    // check.
    EXPECT_FALSE(is_open(event));
    EXPECT_EQ(context.instance_event.get(), nullptr);
}

TEST(UpdaterContext, AssigningOverAHeldEventClosesIt)
{
    const HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    updater_context held = make_context(first);
    // The temporary from make_context(second) is moved in, and the first event it replaces is
    // closed.
    held = make_context(second);
    EXPECT_FALSE(is_open(first));
    EXPECT_TRUE(is_open(second));
}

} // namespace
} // namespace quen::um::executables::updater
