// The heap helpers behind string storage and the allocation-failure seam
// that the other tests rely on.
#include "Memory.h"
#include "StringBase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>

using namespace ka::tov;

// Failing each call from the first on sends all five requests down the failure path: the Try forms
// answer with null, the others raise. A null block makes the reallocating forms plain allocations,
// so they fail the same way.
TEST(MemoryHelpers, RaisingFormsRaiseWhereTheTryFormsReturnNull) {
    AllocationFailure fail(1, AllocationFailure::kEvery);
    EXPECT_EQ(TryAllocateMemory(16), nullptr);
    EXPECT_THROW(AllocateMemory(16), std::bad_alloc);
    EXPECT_EQ(TryReallocateMemory(nullptr, 16), nullptr);
    EXPECT_THROW(ReallocateMemory(nullptr, 16), std::bad_alloc);
    EXPECT_THROW(NewArray<char16_t>(4), std::bad_alloc);
}

// Every allocation failure the library raises is a std::bad_alloc saying
// "bad allocation", whatever this toolchain's own std::bad_alloc says.
TEST(MemoryHelpers, FailuresAreBadAllocationsSayingBadAllocation) {
    struct Case {
        const char* name;
        std::function<void()> fail;
    } cases[] = {
        {"AllocateMemory", [] { AllocateMemory(16); }},
        {"ReallocateMemory", [] { ReallocateMemory(nullptr, 16); }},
        {"NewArray", [] { delete[] NewArray<char16_t>(4); }},
        {"string storage", [] { WideString s(u"abc"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AllocationFailure fail(1, AllocationFailure::kEvery);
        try {
            c.fail();
            ADD_FAILURE() << "nothing raised";
        } catch (const std::bad_alloc& e) {
            EXPECT_STREQ(e.what(), "bad allocation");
            // The text alone could come from the toolchain's class; the cast through the base
            // reference shows that the object thrown is the library's own type.
            EXPECT_NE(dynamic_cast<const BadAllocation*>(&e), nullptr);
        }
    }
    // A string longer than any string can be is refused the same way.
    try {
        // No failure is armed here, so the length itself causes the refusal: 0xFFFFFFFF equals
        // npos, which is never a length.
        AnsiString s(0xFFFFFFFFu, 'x');
        ADD_FAILURE() << "nothing raised";
    } catch (const std::bad_alloc& e) {
        EXPECT_STREQ(e.what(), "bad allocation");
    }
}

TEST(MemoryHelpers, FailedReallocationLeavesTheBlockIntact) {
    char* block = static_cast<char*>(AllocateMemory(4));
    // The fourth byte is the terminator, which the string comparisons below need.
    std::memcpy(block, "abc", 4);
    {
        // This scope must close before the block is grown below, because that reallocation needs a
        // working heap.
        AllocationFailure fail(1, AllocationFailure::kEvery);
        EXPECT_EQ(TryReallocateMemory(block, 64), nullptr);
        EXPECT_THROW(ReallocateMemory(block, 64), std::bad_alloc);
        EXPECT_EQ(ReallocateMemory(block, 0), nullptr) << "a zero size never raises";
    }
    EXPECT_STREQ(block, "abc");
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
    // nth counts from 1 and count is the length of the run of failures: {2, 2} fails calls 2 and
    // 3, hence .xx..., while kEvery gives the run no end. With nth 0 all six calls succeed.
    const Case cases[] = {
        {1, 1, "x....."}, {3, 1, "..x..."},
        {2, 2, ".xx..."}, {4, AllocationFailure::kEvery, "...xxx"},
        {0, 1, "......"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "nth " << c.nth << ", count " << c.count);
        std::string outcome;
        {
            AllocationFailure fail(c.nth, c.count);
            for (int i = 0; i != 6; ++i) {
                void* p = TryAllocateMemory(1);
                outcome += p == nullptr ? 'x' : '.';
                FreeMemory(p);
            }
            // Asked while the object still exists; for nth 0 the outcome has no x, so fired must
            // be false.
            EXPECT_EQ(fail.fired(), outcome.find('x') != std::string::npos);
        }
        EXPECT_EQ(outcome, c.pattern);
        void* after = TryAllocateMemory(1);
        EXPECT_NE(after, nullptr) << "disarmed when the scope ends";
        FreeMemory(after);
    }
}
