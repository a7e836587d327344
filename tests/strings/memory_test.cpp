// The heap helpers behind string storage and the allocation-failure seam
// that the other tests rely on.
#include "Memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

using namespace ka::tov;

// Runs the heap helpers while a scoped AllocationFailure makes chosen allocation calls fail, and
// compares how the two families report it: null from the Try forms, std::bad_alloc from the
// raising ones. The later tests also allocate after that scope has closed, so they depend on its
// destructor to end the failures.
TEST(MemoryHelpers, RaisingFormsRaiseWhereTheTryFormsReturnNull) {
    AllocationFailure fail(1, AllocationFailure::kEvery);
    EXPECT_EQ(TryAllocateMemory(16), nullptr);
    EXPECT_THROW(AllocateMemory(16), std::bad_alloc);
    EXPECT_EQ(TryReallocateMemory(nullptr, 16), nullptr);
    EXPECT_THROW(ReallocateMemory(nullptr, 16), std::bad_alloc);
    EXPECT_THROW(NewArray<char16_t>(4), std::bad_alloc);
}

TEST(MemoryHelpers, FailedReallocationLeavesTheBlockIntact) {
    char* block = static_cast<char*>(AllocateMemory(4));
    std::memcpy(block, "abc", 4);
    {
        AllocationFailure fail(1, AllocationFailure::kEvery);
        EXPECT_EQ(TryReallocateMemory(block, 64), nullptr);
        EXPECT_THROW(ReallocateMemory(block, 64), std::bad_alloc);
        // The failure is still armed, and the block must survive this call as well: it is read and
        // grown after the scope.
        EXPECT_EQ(ReallocateMemory(block, 0), nullptr) << "a zero size never raises";
    }
    EXPECT_STREQ(block, "abc");
    // The result replaces block because a successful reallocation may move the contents and end
    // the old pointer.
    block = static_cast<char*>(ReallocateMemory(block, 64));
    EXPECT_STREQ(block, "abc") << "contents kept when the block grows";
    FreeMemory(block);
    char* fresh = static_cast<char*>(ReallocateMemory(nullptr, 8));
    ASSERT_NE(fresh, nullptr) << "a null block is an allocation";
    FreeMemory(fresh);
}

TEST(AllocationSeam, FailsExactlyTheChosenCalls) {
    struct Case {
        std::uint32_t nth;
        std::uint32_t count;
        const char* pattern; // outcome of six calls in a row: x fails, . succeeds
    };
    // Calls are counted from 1, so {2, 2} fails calls 2 and 3, and nth 0 matches no call.
    const Case cases[] = {
        {1, 1, "x....."}, {3, 1, "..x..."},
        {2, 2, ".xx..."}, {4, AllocationFailure::kEvery, "...xxx"},
        {0, 1, "......"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "nth " << c.nth << ", count " << c.count);
        std::string outcome;
        {
            // A new object for each row starts the count again at 1.
            AllocationFailure fail(c.nth, c.count);
            for (int i = 0; i != 6; ++i) {
                void* p = TryAllocateMemory(1);
                outcome += p == nullptr ? 'x' : '.';
                FreeMemory(p);
            }
            // Read before the scope closes; only the nth 0 row expects false.
            EXPECT_EQ(fail.fired(), outcome.find('x') != std::string::npos);
        }
        EXPECT_EQ(outcome, c.pattern);
        void* after = TryAllocateMemory(1);
        EXPECT_NE(after, nullptr) << "disarmed when the scope ends";
        FreeMemory(after);
    }
}
