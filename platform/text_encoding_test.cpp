#include "platform/text_encoding.hpp"

#include <gtest/gtest.h>

namespace quen::um::executables::updater {
namespace {

TEST(ToNarrowString, KeepsAsciiAndGivesEmptyOnFailure)
{
    EXPECT_EQ(to_narrow_string(L""), "");
    EXPECT_EQ(to_narrow_string(L"en-US"), "en-US");
    EXPECT_EQ(to_narrow_string(L"Tarvendo Anti-Cheat Client"), "Tarvendo Anti-Cheat Client");
    // The default "C" locale cannot convert this character.
    EXPECT_EQ(to_narrow_string(L"snow \u2603"), "");
}

} // namespace
} // namespace quen::um::executables::updater
