//===- TraceTest.cpp - Trace filter and line format -----------------------===//
//
// This program supplies vokGetTraceFlags itself, so each case sets the flags.

#include "Globals.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <string>

namespace {
unsigned int g_Flags = 0;
}

extern "C" unsigned int vokGetTraceFlags(void) {
    return g_Flags;
}

namespace {

std::string traced(std::uint32_t flags, std::uint32_t level, const char* message) {
    // Set before trace() runs, since the filter reads it through vokGetTraceFlags. It keeps its
    // value afterwards, so each call passes its own flags.
    g_Flags = flags;
    ::testing::internal::CaptureStdout();
    trace(level, 0, "src/unit", 99, message);
    return ::testing::internal::GetCapturedStdout();
}

std::string threadId() {
    return std::to_string(static_cast<unsigned long>(pthread_self()));
}

TEST(Trace, FlagsDecideWhichLevelsPrint) {
    // The low digit of flags is the highest level printed: 0x3 prints level 2 but not 3. Higher
    // digits select by shared bits: 0x13 rejects 0x23, while 0xFF3 accepts 0x803. Flags with no
    // higher digits don't filter on them, so 0x2 prints 0x12.
    struct Case {
        std::uint32_t flags;
        std::uint32_t level;
        bool printed;
    } cases[] = {
        {0x0, 0, true},     {0x0, 1, false},     {0x1, 1, true},       {0x1, 2, false},
        {0x3, 0, true},     {0x3, 1, true},      {0x3, 2, true},       {0x3, 3, false},
        {0x13, 0x13, true}, {0x13, 0x23, false}, {0xFF3, 0x803, true}, {0x2, 0x12, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(!traced(c.flags, c.level, "M").empty(), c.printed)
            << std::hex << "flags 0x" << c.flags << " level 0x" << c.level;
}

TEST(Trace, LineFormat) {
    // Level 1 with "trace 0" expected shows that the number is trace()'s second argument, not the
    // level.
    EXPECT_EQ(traced(1, 1, "M"), "src/unit(99) : trace 0 " + threadId() + ": M\n");
}

TEST(Trace, MessageIsPrintedAsPlainText) {
    // Used as a format string, the message would lose its percent sequences.
    EXPECT_EQ(traced(0, 0, "100%d %s"), "src/unit(99) : trace 0 " + threadId() + ": 100%d %s\n");
}

TEST(Trace, OverlongLineIsCutToTheBufferWithItsNewline) {
    std::string message(2000, 'x');
    std::string line = traced(0, 0, message.c_str());
    // The 1023 characters include prefix and newline, so only the message is cut. ASSERT stops
    // here on a wrong size, before back() could meet an empty line.
    ASSERT_EQ(line.size(), 1023u);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.compare(0, 9, "src/unit("), 0);
}

} // namespace
