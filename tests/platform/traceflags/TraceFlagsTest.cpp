//===- TraceFlagsTest.cpp - Trace flags from VOK_TRACE_FLAGS --------------===//

#include <vokTraceFlags.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct FlagsCase {
    const char* text; // null: unset
    unsigned int flags;
};

TEST(TraceFlags, ParsesDecimalAndHexAndGivesZeroForAnythingElse) {
    const FlagsCase cases[] = {
        {nullptr, 0},
        {"", 0},
        {"0", 0},
        {"3", 3},
        {"19", 19},
        {"0019", 19}, // leading zeros are still decimal
        {"0x13", 0x13},
        {"0X13", 0x13},
        {"0xfF", 0xFF},
        {"4294967295", 0xFFFFFFFFu},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"0x00000000013", 0x13},
        {"4294967297", 0}, // more than 32 bits, not cut down to them
        {"0x100000013", 0},
        {"99999999999999999999999", 0},
        {"12abc", 0}, // trailing garbage
        {"3 ", 0},
        {" 3", 0},
        {"+3", 0},
        {"-1", 0},
        {"0x", 0},
        {"0xg", 0},
        {"1f", 0}, // hexadecimal digits without the prefix
        {"x13", 0},
        {"0x-1", 0},
    };
    for (const FlagsCase& c : cases) {
        if (c.text == nullptr)
            unsetenv("VOK_TRACE_FLAGS");
        else
            setenv("VOK_TRACE_FLAGS", c.text, 1);
        EXPECT_EQ(vokGetTraceFlags(), c.flags) << (c.text ? c.text : "(unset)");
    }
}

} // namespace
