// What a failed allocation leaves behind: every allocating member of the
// string is run with each of its allocations failing in turn (one failure,
// then every allocation from that one on). A member that raises must leave
// the string's value, length, capacity and block as they were; the leak
// checker of the sanitizer build sees anything left allocated.
#include "Memory.h"
#include "StringBase.h"
#include "StringTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

using namespace ka::tov;
using strtest::make;
using strtest::snapshot;
using strtest::text;
using strtest::wellFormed;

namespace {

// A count the optimizer cannot see: with the constant inlined, GCC for a
// 32-bit target warns that the fill loop behind the refusal would overrun
// the address space, although the refusal raises before it.
template <class N>
N opaque(N n) {
    volatile N v = n;
    return v;
}

// One member under test. setup builds the starting string before a failure is armed, so only
// allocations made by op are counted and failed.
template <class S>
struct AllocCase {
    const char* name;
    std::function<S()> setup;
    std::function<void(S&)> op;
    std::string expected; // the value once the operation has succeeded
};

// Runs the operation with k = 1, 2, ... and stops at the first k whose failure never fires, since
// by then the operation has fewer than k allocations. For a character appended to "orig" with
// count 1, k = 1 fails the doubled block and the exact-length fallback succeeds; k = 2 finds
// nothing to fail and ends the loop. With kEvery, k = 1 fails both requests and the append raises.
template <class S>
void failEachAllocationInTurn(const AllocCase<S>& c, std::uint32_t count) {
    for (std::uint32_t k = 1;; ++k) {
        SCOPED_TRACE(::testing::Message() << c.name << ": allocation #" << k << " fails"
                                          << (count == 1 ? " alone" : " and every later one"));
        // Bounds the loop: an operation that allocated without end would otherwise fire for each k
        // and never reach the break.
        ASSERT_LE(k, 8u) << "the operation kept allocating";
        S s = c.setup();
        const auto before = snapshot(s);
        bool threw = false;
        // Copied out of the inner scope because the failure object is gone by the time the result
        // is judged. The checks run after it is disarmed, so they can allocate freely.
        bool fired = false;
        {
            AllocationFailure fail(k, count);
            try {
                c.op(s);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            fired = fail.fired();
        }
        EXPECT_TRUE(wellFormed(s));
        if (threw) {
            EXPECT_TRUE(fired) << "bad_alloc without a failed allocation";
            EXPECT_EQ(snapshot(s), before);
            // A raise at k says nothing about later allocations, so the next k still has to be
            // tried.
            continue;
        }
        // Reached with a fired failure too, when the member recovered through a fallback; the
        // value must be right in that case as well.
        EXPECT_EQ(text(s), c.expected);
        if (!fired)
            break; // every allocation of the operation has had its turn
    }
}

template <class S>
std::vector<AllocCase<S>> allocatingMembers() {
    using T = typename S::value_type;
    using O = typename S::other_type;
    // Builds source text in the other character type, which the converting members take. Each
    // character is cast on its own, which is enough for the ASCII literals used here.
    auto other = [](const char* ascii) {
        std::basic_string<O> out;
        for (const char* p = ascii; *p; ++p)
            out.push_back(static_cast<O>(*p));
        return out;
    };
    auto orig = [] { return make<S>("orig"); };
    // Lets a constructor be tested as an operation on s. The new string is complete before the
    // swap, so a constructor that raises leaves s untouched, and the old block is released with t.
    auto replaceWith = [](S& s, S t) { s.swap(t); };
    // Temporary strings built inside an operation count among its allocations. The starting
    // strings are chosen to force a new block: capacity 7 is more than twice the 3 characters of
    // "abc", and the own tail "fgh" is read from the 8-character block it replaces.
    return {
        {"default constructor", orig, [=](S& s) { replaceWith(s, S()); }, ""},
        {"text constructor", orig,
         [=](S& s) { replaceWith(s, S(strtest::chars<S>("abc").c_str())); }, "abc"},
        {"fill constructor", orig, [=](S& s) { replaceWith(s, S(2u, T('z'))); }, "zz"},
        {"substring constructor", orig, [=](S& s) { replaceWith(s, S(s, 1, 2)); }, "ri"},
        {"copy constructor", orig, [=](S& s) { replaceWith(s, S(s)); }, "orig"},
        {"operator+", orig, [=](S& s) { replaceWith(s, s + s); }, "origorig"},
        {"converting constructor, text", orig,
         [=](S& s) { replaceWith(s, S(other("xyz").c_str())); }, "xyz"},
        {"converting constructor, count", orig,
         [=](S& s) { replaceWith(s, S(other("xyz").data(), 2u)); }, "xy"},
        {"converting assignment", orig, [=](S& s) { s = other("xyz").c_str(); }, "xyz"},
        {"assignment that shrinks the block", [] { return S(7u, T('o')); },
         [](S& s) { s = make<S>("abc"); }, "abc"},
        {"assignment that grows the block", orig, [](S& s) { s = make<S>("0123456789"); },
         "0123456789"},
        {"assignment of own tail", [] { return make<S>("abcdefgh"); },
         [](S& s) { s = s.c_str() + 5; }, "fgh"},
        {"assign", orig, [](S& s) { s.assign(s.c_str(), 2); }, "or"},
        {"append string", orig, [](S& s) { s.append(make<S>("XY")); }, "origXY"},
        {"append itself", orig, [](S& s) { s += s; }, "origorig"},
        {"append part", orig, [](S& s) { s.append(s, 2, S::npos); }, "origig"},
        {"append text", orig, [](S& s) { s.append(strtest::chars<S>("XY").c_str()); }, "origXY"},
        {"append text, count", orig, [](S& s) { s.append(strtest::chars<S>("XY").c_str(), 1); },
         "origX"},
        {"append fill", orig, [](S& s) { s.append(3, T('z')); }, "origzzz"},
        {"append character", orig, [](S& s) { s.append(T('z')); }, "origz"},
    };
}

template <class S>
class StringAllocationFailure : public ::testing::Test {};
using StringTypes = ::testing::Types<WideString, AnsiString, AsciiString>;
TYPED_TEST_SUITE(StringAllocationFailure, StringTypes);

// Later allocations work again here, so a member with a fallback may succeed instead of raising.
TYPED_TEST(StringAllocationFailure, EachAllocationFailingAloneLeavesTheStringAsItWas) {
    for (const auto& c : allocatingMembers<TypeParam>())
        failEachAllocationInTurn(c, 1);
}

// No retry can succeed here, so a member's fallback has to fail cleanly as well.
TYPED_TEST(StringAllocationFailure, ExhaustedHeapFromEachAllocationOnLeavesTheStringAsItWas) {
    for (const auto& c : allocatingMembers<TypeParam>())
        failEachAllocationInTurn(c, AllocationFailure::kEvery);
}

TYPED_TEST(StringAllocationFailure, FailedDoubledGrowthFallsBackToTheExactLength) {
    using S = TypeParam;
    using T = typename S::value_type;
    // Capacity is 3 and the append needs 4, so a block for 2 x 4 = 8 characters is asked for
    // first. Only that request fails; the second one, for exactly 4, succeeds.
    S s = make<S>("abc");
    AllocationFailure fail(1);
    s.append(T('d'));
    EXPECT_TRUE(fail.fired());
    EXPECT_EQ(text(s), "abcd");
    EXPECT_EQ(s.capacity(), 4u);
    EXPECT_TRUE(wellFormed(s));
}

TYPED_TEST(StringAllocationFailure, FailedGrowthAndFallbackRaiseAndKeepTheString) {
    using S = TypeParam;
    using T = typename S::value_type;
    S s = make<S>("abc");
    const auto before = snapshot(s);
    // Armed after the snapshot, so that both the doubled request and the exact one fail and the
    // append has no way left but to raise.
    AllocationFailure fail(1, AllocationFailure::kEvery);
    EXPECT_THROW(s.append(T('d')), std::bad_alloc);
    EXPECT_EQ(snapshot(s), before);
}

// Requests whose size cannot be represented are refused before the heap is
// asked and before anything changes.
TYPED_TEST(StringAllocationFailure, OversizedRequestsAreRefusedWithoutAllocating) {
    using S = TypeParam;
    using T = typename S::value_type;
    using O = typename S::other_type;
    // Only two elements are readable, so the npos counts below must be refused before any
    // character is copied from these arrays.
    const T one[] = {T('x'), T()};
    const O otherOne[] = {O('x'), O()};
    struct Case {
        const char* name;
        std::function<void(S&)> op;
    };
    // The last entry is about the sum, not the count: two characters plus 0xFFFFFFFE make
    // 0x100000000, which would wrap to 0 in 32 bits and look like a string that fits.
    std::vector<Case> cases = {
        {"fill constructor of npos", [](S&) { S t(opaque(S::npos), T('x')); }},
        {"pointer and count of npos", [&](S&) { S t(one, S::npos); }},
        {"converting pointer and count of npos", [&](S&) { S t(otherOne, S::npos); }},
        {"append fill of npos", [](S& s) { s.append(opaque(S::npos), T('x')); }},
        {"append fill past the longest string",
         [](S& s) { s.append(opaque(0xFFFFFFFEu), T('x')); }},
    };
    // (0x80000000 + 1) * 2 is 0x100000002 bytes, which a 32-bit size_t would cut to 2. With a
    // 64-bit size_t the size is representable and the request would really go to the heap, so the
    // case is left out there.
    if (sizeof(std::size_t) == 4 && sizeof(T) == 2)
        cases.push_back({"fill whose byte size wraps a 32-bit size_t",
                         [](S&) { S t(opaque(0x80000000u), T('x')); }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        S s = make<S>("ab");
        const auto before = snapshot(s);
        // Read after the string is set up, so that an unchanged counter proves the refused
        // operation made no request.
        const std::uint32_t calls = AllocationCalls();
        EXPECT_THROW(c.op(s), std::bad_alloc);
        EXPECT_EQ(AllocationCalls(), calls) << "the heap was asked";
        EXPECT_EQ(snapshot(s), before);
    }
}

TEST(StringAllocationCounts, ConvertingConstructionAllocatesTwiceAndEmptySourceOnce) {
    struct Case {
        const char* name;
        std::function<void()> build;
        std::uint32_t allocations;
    };
    // The last case counts its source as well: one allocation for the wide temporary and two for
    // the conversion. An empty source still costs one.
    const Case cases[] = {
        {"wide from narrow text", [] { WideString s("abc"); }, 2},
        {"wide from empty narrow text", [] { WideString s(""); }, 1},
        {"narrow from empty wide range", [] { AnsiString s(u"", u""); }, 1},
        {"narrow from wide string", [] { AnsiString s(WideString(u"ab")); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t before = AllocationCalls();
        c.build();
        EXPECT_EQ(AllocationCalls() - before, c.allocations);
    }
}

} // namespace
