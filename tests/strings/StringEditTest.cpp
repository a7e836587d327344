// Editing members of the string template: substr, copy, erase, replace and
// resize, with their bounds checks, the fit rule for the block afterwards,
// replace from the string itself, and the state a failed reallocation leaves.
#include "Memory.h"
#include "StringTestSupport.h"

#include <new>
#include <string>
#include <string_view>

using namespace std::literals;
using namespace strtest;

namespace {

// As a count, N asks for everything from the position on and must be clipped to what is left.
// Adding it to a position first would wrap in 32 bits: 4 + 0xFFFFFFFF gives 3.
constexpr std::uint32_t N = 0xFFFFFFFFu; // npos

template <class S>
class StringEdit : public testing::Test {};
// Each TYPED_TEST below runs once per type in StringTypes, so the expected values stay narrow
// literals and reach the string under test through make<TypeParam>.
TYPED_TEST_SUITE(StringEdit, StringTypes);

/// Capacity after the fit rule: kept when n <= c <= 2n, otherwise n.
std::uint32_t fitted(std::uint64_t capacity, std::uint64_t n) {
    // The 64-bit parameters keep 2 * n from wrapping. For n = 0 a nonzero capacity fails the upper
    // bound, so the result is 0; fitted(7, 4) stays 7 because 7 <= 8, while fitted(7, 3) drops to
    // 3 because 7 > 6.
    return static_cast<std::uint32_t>(n <= capacity && capacity <= 2 * n ? capacity : n);
}

TYPED_TEST(StringEdit, SubstrTakesAClippedSpanInExactStorage) {
    // A position equal to the length is valid and gives an empty result, as in {4, N}; only a
    // position past the length throws, which the call with 5 checks after the loop.
    const struct {
        std::uint32_t pos, n;
        std::string_view expected;
    } cases[] = {
        {1, 2, "bc"sv}, {4, N, ""sv}, {1, N - 1, "bcd"sv}, {0, N, "abcd"sv}, {3, 0, ""sv},
    };
    const TypeParam s = make<TypeParam>("abcd");
    for (const auto& c : cases) {
        const TypeParam part = s.substr(c.pos, c.n);
        SCOPED_TRACE(testing::Message() << "substr(" << c.pos << ", " << c.n << ")");
        expectHolds(part, c.expected);
        // The result is allocated for its own length and does not inherit the capacity of the
        // source: "bc" must report 2, not 4.
        EXPECT_EQ(part.length(), part.capacity());
    }
    expectOutOfRange([&] { s.substr(5, 1); }, 539);
    expectHolds(s, "abcd");
}

TYPED_TEST(StringEdit, CopyWritesTheClippedSpanWithoutATerminator) {
    using T = typename TypeParam::value_type;
    // The ten '#' units show exactly which units were written. For {10, 1} only "bc" lands, and
    // the '#' at index 2 would turn into a zero if copy added a terminator.
    const struct {
        std::uint32_t n, pos, copied;
        std::string_view buffer;
    } cases[] = {
        {10, 1, 2, "bc########"sv},
        {10, 3, 0, "##########"sv},
        {1, 0, 1, "a#########"sv},
        {0, 0, 0, "##########"sv},
    };
    const TypeParam s = make<TypeParam>("abc");
    for (const auto& c : cases) {
        TypeParam buffer = make<TypeParam>("##########");
        EXPECT_EQ(c.copied, s.copy(&buffer[0], c.n, c.pos)) << c.n << ", " << c.pos;
        expectHolds(buffer, c.buffer);
    }
    T d[2] = {T('#'), T('#')};
    // Position 4 lies past the length 3, so the check must throw before the first write; d[0]
    // still holding '#' proves that order.
    expectOutOfRange([&] { s.copy(d, 1, 4); }, 895);
    EXPECT_EQ(T('#'), d[0]);
}

TYPED_TEST(StringEdit, CopyMayTargetTheStringItself) {
    TypeParam down = make<TypeParam>("abcdef");
    // The source 2..4 overlaps the target 0..2 from above. Copying from the last unit down would
    // overwrite index 2 with 'e' before it was read and give "ededef".
    EXPECT_EQ(3u, down.copy(&down[0], 3, 2));
    expectHolds(down, "cdedef");
    TypeParam up = make<TypeParam>("abcdef");
    // Here the target lies above the source, so a plain forward copy would fail: index 2 becomes
    // 'a' before it is read as the third unit, giving "ababaf". Together the two cases demand a
    // copy that handles overlap in both directions.
    EXPECT_EQ(3u, up.copy(&up[2], 3, 0));
    expectHolds(up, "ababcf");
}

TYPED_TEST(StringEdit, EraseRemovesTheClippedSpanAndFitsTheBlock) {
    // The capacity column follows the fit rule applied to the length left over. Erasing nothing,
    // either at the end with {3, N} or with a count of 0, leaves both value and capacity alone.
    const struct {
        std::uint32_t pos, n;
        std::string_view expected;
        std::uint32_t capacity;
    } cases[] = {
        {1, 1, "ac"sv, 3}, // 2 <= 3 <= 4: block kept
        {1, N, "a"sv, 1},  // 3 > 2: reduced to exactly 1
        {3, N, "abc"sv, 3}, {0, 0, "abc"sv, 3},
        {0, N, ""sv, 0}, // the empty string keeps a one-character block
    };
    for (const auto& c : cases) {
        TypeParam s = make<TypeParam>("abc");
        SCOPED_TRACE(testing::Message() << "erase(" << c.pos << ", " << c.n << ")");
        // The address comparison checks that erase returns the string itself and not a copy.
        EXPECT_EQ(&s, &s.erase(c.pos, c.n));
        expectHolds(s, c.expected);
        EXPECT_EQ(c.capacity, s.capacity());
    }
    TypeParam s = make<TypeParam>("abc");
    expectOutOfRange([&] { s.erase(4, 0); }, 1055);
    expectHolds(s, "abc");
}

TYPED_TEST(StringEdit, EraseKeepsTheBlockOnlyWhileItIsAtMostTwiceTheLength) {
    // The limit is measured against the capacity of 100, not the previous length of 60. Keeping 50
    // units passes since 100 <= 2 * 50, but 49 fails since 100 > 98, and the block is cut to
    // exactly 49.
    const struct {
        std::uint32_t keep, capacity;
    } cases[] = {{10, 10}, {50, 100}, {49, 49}, {59, 100}};
    for (const auto& c : cases) {
        TypeParam s(100, typename TypeParam::value_type('x'));
        s.erase(60); // length 60 in a block of capacity 100
        // The cases mean something only if the first erase left slack in the block: 100 <= 2 * 60,
        // so it is kept. ASSERT stops the test here if that does not hold.
        ASSERT_EQ(100u, s.capacity());
        s.erase(c.keep);
        EXPECT_EQ(c.keep, s.length());
        EXPECT_EQ(c.capacity, s.capacity()) << "down to " << c.keep;
        // The terminator has to sit at the new length whether the block was kept or reduced.
        EXPECT_EQ(0u, static_cast<unsigned>(s.c_str()[s.length()]));
    }
}

TYPED_TEST(StringEdit, EraseByIteratorsPointsIntoTheResultingBlock) {
    TypeParam all = make<TypeParam>("abc");
    // With everything erased, the returned pointer is begin and end at once and must still be
    // readable, because it points at the terminator of the remaining block.
    auto* p = all.erase(all.begin(), all.end());
    EXPECT_EQ(all.end(), p);
    EXPECT_EQ(all.c_str(), p);
    EXPECT_EQ(0u, static_cast<unsigned>(*p));

    TypeParam mid = make<TypeParam>("abcdefghij");
    // Two units are left in a block of 10, and 10 > 4 forces a reduction. The result must
    // therefore be computed from the block as it is afterwards; begin() is fetched again below for
    // the same reason, since the iterators passed in may no longer be valid.
    p = mid.erase(mid.begin() + 1, mid.begin() + 9); // block reduced, maybe moved
    expectHolds(mid, "aj");
    EXPECT_EQ(2u, mid.capacity());
    EXPECT_EQ(mid.begin() + 1, p);
    EXPECT_EQ(static_cast<unsigned>('j'), static_cast<unsigned>(*p));
}

// One call s.replace(pos, n, with, pos2, m): pos and n choose the span removed from s, pos2 and m
// the span taken from with. The capacity is the one expected after the edit.
struct ReplaceCase {
    std::string_view s;
    std::uint32_t pos, n;
    std::string_view with;
    std::uint32_t pos2, m;
    std::string_view expected;
    std::uint32_t capacity;
};

const ReplaceCase kReplace[] = {
    {"abc"sv, 1, 1, "XYZ"sv, 0, N, "aXYZc"sv, 5},    // grows to exactly the new length
    {"abc"sv, 3, 0, "de"sv, 0, N, "abcde"sv, 5},     // insert at the end
    {"abc"sv, 0, 0, "XY"sv, 0, N, "XYabc"sv, 5},     // insert at the front
    {"abc"sv, 0, N, ""sv, 0, N, ""sv, 0},            // clear
    {"abc"sv, 1, 1, "XYZ"sv, 1, 1, "aYc"sv, 3},      // same length: block untouched
    {"abc"sv, 1, 1, "XYZ"sv, 3, N, "ac"sv, 3},       // pos2 at the end: nothing inserted
    {"abcdef"sv, 1, 4, "X"sv, 0, N, "aXf"sv, 6},     // 3 <= 6 <= 6: kept
    {"abcdefgh"sv, 1, 6, "X"sv, 0, N, "aXh"sv, 3},   // 8 > 6: reduced
    {"abc"sv, 1, N, "XYZ"sv, 1, N, "aYZ"sv, 3},      // counts clipped on both sides
    {"a\0c"sv, 1, 1, "\0\0"sv, 0, N, "a\0\0c"sv, 4}, // zero characters are characters
};

TYPED_TEST(StringEdit, ReplaceExchangesClippedSpansAndFitsTheBlock) {
    for (const ReplaceCase& c : kReplace) {
        TypeParam s = make<TypeParam>(c.s);
        const TypeParam with = make<TypeParam>(c.with);
        SCOPED_TRACE(testing::Message() << c.s << ".replace(" << c.pos << ", " << c.n << ", "
                                        << c.with << ", " << c.pos2 << ", " << c.m << ")");
        EXPECT_EQ(&s, &s.replace(c.pos, c.n, with, c.pos2, c.m));
        expectHolds(s, c.expected);
        EXPECT_EQ(c.capacity, s.capacity());
        // The operand must come out unchanged, since only a span of it is read.
        expectHolds(with, c.with);
        // The three-argument form always inserts the whole operand, so it can share only the rows
        // whose second span is the whole operand, written as 0 and N.
        if (c.pos2 == 0 && c.m == N) {
            TypeParam t = make<TypeParam>(c.s);
            t.replace(c.pos, c.n, with);
            expectHolds(t, c.expected);
        }
    }
}

TYPED_TEST(StringEdit, ReplaceChecksBothPositionsBeforeAnythingChanges) {
    TypeParam s = make<TypeParam>("abc");
    const TypeParam with = make<TypeParam>("xy");
    // Comparing this address at the end shows that the failed calls did not even reallocate, which
    // equal contents alone would not reveal.
    const auto* block = s.c_str();
    expectOutOfRange([&] { s.replace(4, 0, with, 0, N); }, 1089);
    // The position in the operand is checked against the operand's own length: 3 is valid for
    // "abc" but past the end of "xy".
    expectOutOfRange([&] { s.replace(0, 0, with, 3, N); }, 1089);
    expectOutOfRange([&] { s.replace(4, 0, with); }, 1089);
    expectHolds(s, "abc");
    EXPECT_EQ(block, s.c_str());
}

TYPED_TEST(StringEdit, ReplaceFromItselfActsOnACopyTakenBefore) {
    // The danger is a source that moves during the edit. In {1, 1, 3, 3} the tail "cdef" shifts
    // from index 2 to 4, which takes the source "def" from index 3 to 5. When the source straddles
    // the tail's start, as in {2, 1, 1, 3}, "bc" stays at 1 while 'd' moves from 3 to 5, so it has
    // to be read in two pieces.
    const struct {
        std::string_view s;
        std::uint32_t pos, n, pos2, m;
        std::string_view expected;
    } cases[] = {
        {"abc"sv, 1, 1, 1, 2, "abcc"sv},
        {"abcdef"sv, 1, 1, 3, 3, "adefcdef"sv},     // grows, source in the tail
        {"abcdef"sv, 2, 1, 1, 3, "abbcddef"sv},     // grows, source across the tail's start
        {"abcdef"sv, 4, 0, 0, 3, "abcdabcef"sv},    // grows, source before the edit
        {"abcdef"sv, 1, 4, 4, 2, "aeff"sv},         // shrinks, source across the removed span
        {"abcdef"sv, 0, 3, 3, 2, "dedef"sv},        // shrinks, source in the tail
        {"abcdef"sv, 0, 2, 4, 2, "efcdef"sv},       // same length
        {"abcdef"sv, 0, N, 0, N, "abcdef"sv},       // all of it by all of it
        {"abcdef"sv, 6, 0, 0, N, "abcdefabcdef"sv}, // appended to itself
    };
    for (const auto& c : cases) {
        TypeParam s = make<TypeParam>(c.s);
        SCOPED_TRACE(testing::Message() << c.s << ".replace(" << c.pos << ", " << c.n
                                        << ", itself, " << c.pos2 << ", " << c.m << ")");
        s.replace(c.pos, c.n, s, c.pos2, c.m);
        expectHolds(s, c.expected);
    }
}

// Every position and count of a short string replaced by every span of the
// string itself, against std::string working on a copy; the block follows
// the fit rule unless the length stays the same.
TYPED_TEST(StringEdit, ReplaceFromItselfMatchesACopyForEverySpan) {
    const std::string ref = "abcdefg";
    const std::uint32_t len = static_cast<std::uint32_t>(ref.size());
    // The bounds include pos == len and stop n at len - pos, so no call is out of range. Seven
    // characters give 36 spans on each side, hence 1296 combinations per string type.
    for (std::uint32_t pos = 0; pos <= len; ++pos)
        for (std::uint32_t n = 0; n <= len - pos; ++n)
            for (std::uint32_t pos2 = 0; pos2 <= len; ++pos2)
                for (std::uint32_t m = 0; m <= len - pos2; ++m) {
                    TypeParam s = make<TypeParam>(ref);
                    std::string expected = ref;
                    // The inserted text comes from ref, which is never modified, so the expected
                    // value cannot suffer from the aliasing under test.
                    expected.replace(pos, n, ref.substr(pos2, m));
                    s.replace(pos, n, s, pos2, m);
                    ASSERT_EQ(expected, text(s)) << pos << ", " << n << ", " << pos2 << ", " << m;
                    ASSERT_EQ(0u, static_cast<unsigned>(s.c_str()[s.length()]));
                    // Removing 3 and inserting nothing leaves 4 units and keeps the block of 7;
                    // removing 4 leaves 3 and cuts it to 3. Growth gives exactly the new length,
                    // up to 14.
                    ASSERT_EQ(n == m ? len : fitted(len, expected.size()), s.capacity());
                }
}

TYPED_TEST(StringEdit, ResizeShortensByEraseAndLengthensByAppend) {
    using T = typename TypeParam::value_type;
    // Growing by resize leaves room to spare, unlike growing by replace: length 5 gives capacity
    // 10 here but 5 in the replace table. Shortening follows the fit rule of erase.
    const struct {
        std::uint32_t n;
        std::string_view expected;
        std::uint32_t capacity;
    } cases[] = {
        {5, "abxxx"sv, 10}, // growth rule: twice the new length
        {1, "a"sv, 2},      // 1 <= 2 <= 2: block kept
        {0, ""sv, 0},
        {3, "abx"sv, 6},
    };
    for (const auto& c : cases) {
        TypeParam s = make<TypeParam>("ab");
        EXPECT_EQ(&s, &s.resize(c.n, T('x')));
        expectHolds(s, c.expected);
        EXPECT_EQ(c.capacity, s.capacity()) << "resize(" << c.n << ")";
    }
    TypeParam same = make<TypeParam>("ab");
    const auto* block = same.c_str();
    // Resizing to the current length must not touch the block, so neither the address nor the
    // capacity may change.
    same.resize(2, T('x'));
    expectHolds(same, "ab");
    EXPECT_EQ(block, same.c_str());
    EXPECT_EQ(2u, same.capacity());
}

#ifdef KA_TOV_ALLOC_FAULT_INJECTION

// A reallocation that fails in an edit: before anything moved when the string
// grows, after the tail moved when it shrinks.
template <class S>
class StringEditAllocationFailure : public testing::Test {
protected:
    // The pointer is kept only to compare addresses and does not own the block.
    struct Snapshot {
        const typename S::value_type* block;
        std::uint32_t capacity;
    };
    static Snapshot snapshot(const S& s) { return {s.c_str(), s.capacity()}; }
    static void expectSameBlock(const Snapshot& before, const S& s) {
        EXPECT_EQ(before.block, s.c_str());
        EXPECT_EQ(before.capacity, s.capacity());
    }
};
TYPED_TEST_SUITE(StringEditAllocationFailure, StringTypes);

TYPED_TEST(StringEditAllocationFailure, GrowingReplaceLeavesTheStringUnchanged) {
    TypeParam s = make<TypeParam>("abc");
    // The operand is built before the failure is armed; otherwise its own allocation would throw
    // and replace would never run.
    const TypeParam with = make<TypeParam>("XYZ");
    const auto before = this->snapshot(s);
    {
        // One object covers both calls below, so the failure has to persist beyond the first
        // request, which is what kEvery is passed for.
        ka::tov::AllocationFailure fail(1, ka::tov::AllocationFailure::kEvery);
        EXPECT_THROW(s.replace(1, 1, with), std::bad_alloc);
        EXPECT_THROW(s.replace(1, 0, s), std::bad_alloc);
        EXPECT_TRUE(fail.fired());
    }
    expectHolds(s, "abc");
    this->expectSameBlock(before, s);
}

TYPED_TEST(StringEditAllocationFailure, ShrinkingEditKeepsTheEditedValueInTheOldBlock) {
    // Each edit leaves a length whose double is below the capacity of 10, so a reduction is
    // attempted: 2 units for erase, 4 for both replaces, 1 for resize. The replace from itself
    // fails on call 1 and still ends up edited, so it may not allocate a temporary copy
    // beforehand.
    const struct {
        const char* what;
        std::uint32_t failingCall; // the reduction; a replace builds its operand first
        void (*edit)(TypeParam&);
        std::string_view expected;
    } cases[] = {
        {"erase", 1, [](TypeParam& s) { s.erase(1, 8); }, "aj"sv},
        {"replace", 2, [](TypeParam& s) { s.replace(1, 8, make<TypeParam>("XY")); }, "aXYj"sv},
        {"replace from itself", 1, [](TypeParam& s) { s.replace(1, 8, s, 8, 2); }, "aijj"sv},
        {"resize", 1, [](TypeParam& s) { s.resize(1, 0); }, "a"sv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TypeParam s = make<TypeParam>("abcdefghij");
        const auto before = this->snapshot(s);
        {
            ka::tov::AllocationFailure fail(c.failingCall);
            // The exception reaches the caller although the edit has taken effect, so bad_alloc
            // from a shrinking edit does not mean that the old value is still there.
            EXPECT_THROW(c.edit(s), std::bad_alloc);
            EXPECT_TRUE(fail.fired());
        }
        expectHolds(s, c.expected);
        this->expectSameBlock(before, s);
        // The failure object is gone by now, so this erase can allocate when it tries the
        // reduction again.
        s.erase(0, 1); // the string stays usable
        expectHolds(s, c.expected.substr(1));
    }
}

TYPED_TEST(StringEditAllocationFailure, LengtheningResizeThatCannotGrowLeavesTheString) {
    using T = typename TypeParam::value_type;
    TypeParam s = make<TypeParam>("ab");
    const auto before = this->snapshot(s);
    {
        // Five units do not fit the capacity of 2, so resize must allocate. The request has to
        // fail before any 'x' is appended.
        ka::tov::AllocationFailure fail(1, ka::tov::AllocationFailure::kEvery);
        EXPECT_THROW(s.resize(5, T('x')), std::bad_alloc);
    }
    expectHolds(s, "ab");
    this->expectSameBlock(before, s);
}

#endif // KA_TOV_ALLOC_FAULT_INJECTION

} // namespace
