// The find family of the string template: exact, unit by unit, in all three
// instantiations, with the start-position rules of forward and backward
// searches.
#include "StringTestSupport.h"

#include <string_view>

using namespace std::literals;
using namespace strtest;

namespace {

// N is both the "not found" answer and the largest start position. As a start it lies past the end
// for forward searches, while backward searches clip it to the last possible position.
constexpr std::uint32_t N = 0xFFFFFFFFu; // npos

template <class S>
class StringSearch : public testing::Test {};
TYPED_TEST_SUITE(StringSearch, StringTypes);

struct CharCase {
    std::string_view hay;
    char c;
    std::uint32_t pos, expected;
};

// A start equal to the length finds nothing, as with 'a' from 3 in "abc". The zero and 0xFF rows
// check that neither value ends the search or is compared with the wrong sign.
const CharCase kFindChar[] = {
    {"Module"sv, 'm', 0, N}, // exact: no case folding
    {"Module"sv, 'M', 0, 0}, {"abcb"sv, 'b', 2, 3},  {"abc"sv, 'c', 2, 2}, {"abc"sv, 'a', 3, N},
    {"abc"sv, 'a', N, N},    {"a\0b"sv, '\0', 0, 1}, {""sv, 'a', 0, N},    {"\xFF"sv, '\xFF', 0, 0},
};

TYPED_TEST(StringSearch, FindCharacterIsExactFromTheStartPosition) {
    for (const CharCase& c : kFindChar) {
        const TypeParam s = make<TypeParam>(c.hay);
        // The view of length 1 over the case's char carries '\0' like any other character, and the
        // conversion must yield the same unit that make puts into the string.
        const auto ch = units<TypeParam>(std::string_view(&c.c, 1))[0];
        EXPECT_EQ(c.expected, s.find(ch, c.pos)) << c.hay << " / " << c.c << " from " << c.pos;
    }
}

// The start position itself is included: 'b' from 2 in "abcb" skips the one at 3 and finds 1. A
// start of 9 in "abc" is clipped to 2, and an empty string gives N for every start.
const CharCase kRfindChar[] = {
    {"abcb"sv, 'b', N, 3}, {"abcb"sv, 'b', 2, 1}, {"abc"sv, 'a', 0, 0}, {"abc"sv, 'c', 1, N},
    {"abc"sv, 'x', N, N},  {""sv, 'a', N, N},     {""sv, 'a', 0, N},    {"abc"sv, 'c', 9, 2},
};

TYPED_TEST(StringSearch, RfindCharacterClipsTheStartToTheLastPosition) {
    for (const CharCase& c : kRfindChar) {
        const TypeParam s = make<TypeParam>(c.hay);
        const auto ch = units<TypeParam>(std::string_view(&c.c, 1))[0];
        EXPECT_EQ(c.expected, s.rfind(ch, c.pos)) << c.hay << " / " << c.c << " from " << c.pos;
    }
}

struct StringCase {
    std::string_view hay, needle;
    std::uint32_t pos, expected;
};

// In "aaab" the needle "aab" fails at its third unit, and the match begins at 1, inside the part
// already compared. "b\0d" must not match "b\0c": a comparison that stopped at the zero would
// accept it.
const StringCase kFindString[] = {
    {"abc"sv, ""sv, 0, 0},       {"abc"sv, ""sv, 2, 2},
    {"abc"sv, ""sv, 3, N}, // a start at the end finds nothing, not even ""
    {""sv, ""sv, 0, N},          {"Module"sv, "dul"sv, 0, 2},
    {"Module"sv, "DUL"sv, 0, N}, {"abcabc"sv, "abc"sv, 1, 3},
    {"aab"sv, "ab"sv, 0, 1}, // a failed partial match restarts one further on
    {"aaab"sv, "aab"sv, 0, 1},   {"abc"sv, "abcd"sv, 0, N},
    {"abc"sv, "bc"sv, 2, N},     {"abc"sv, "c"sv, 2, 2},
    {"ab\0cd"sv, "\0c"sv, 0, 2}, {"ab\0cd"sv, "b\0d"sv, 0, N},
};

TYPED_TEST(StringSearch, FindStringIsThePlainExactSearch) {
    for (const StringCase& c : kFindString) {
        const TypeParam s = make<TypeParam>(c.hay);
        EXPECT_EQ(c.expected, s.find(make<TypeParam>(c.needle), c.pos))
            << c.hay << " / " << c.needle << " from " << c.pos;
    }
}

// The position limits where a match starts, not where it ends: "bc" from 4 in "abcabc" covers 4
// and 5, while from 3 the answer falls back to 1. An empty needle matches even at the length,
// giving 3 for "abc", where the forward search gives N.
const StringCase kRfindString[] = {
    {"abc"sv, ""sv, N, 3},      {"abc"sv, ""sv, 1, 1},       {""sv, ""sv, N, 0},
    {"abc"sv, "abcd"sv, N, N},  {"abcabc"sv, "abc"sv, N, 3}, {"abcabc"sv, "abc"sv, 2, 0},
    {"abcabc"sv, "bc"sv, 4, 4}, {"abcabc"sv, "bc"sv, 3, 1},  {"abc"sv, "ABC"sv, N, N},
    {"abc"sv, "abc"sv, 0, 0},   {"a\0a\0"sv, "a\0"sv, N, 2}, {"abc"sv, "x"sv, N, N},
};

TYPED_TEST(StringSearch, RfindStringFindsTheLastMatchStartingAtOrBeforePos) {
    for (const StringCase& c : kRfindString) {
        const TypeParam s = make<TypeParam>(c.hay);
        EXPECT_EQ(c.expected, s.rfind(make<TypeParam>(c.needle), c.pos))
            << c.hay << " / " << c.needle << " from " << c.pos;
    }
}

// One row serves two opposite searches from the same start: in is the nearest position whose
// character belongs to the set, notIn the nearest whose character does not.
struct SetCase {
    std::string_view hay, set;
    std::uint32_t pos, in, notIn;
};

// In "//a" from 0 the first member is at 0 and the first other character at 2. When the set covers
// the whole string, as "abcabc" does for "abc", the negated search returns N.
const SetCase kFirstOf[] = {
    {"abc"sv, ""sv, 0, N, 0}, // an empty set contains nothing
    {"abc"sv, ""sv, 2, N, 2},       {"abc"sv, ""sv, 3, N, N},  {"a/b/c"sv, "/"sv, 0, 1, 0},
    {"a/b/c"sv, "/"sv, 2, 3, 2},    {"//a"sv, "/"sv, 0, 0, 2}, {"abc"sv, "cb"sv, 0, 1, 0},
    {"abc"sv, "abcabc"sv, 0, 0, N}, // repeated characters in the set
    {"aBc"sv, "b"sv, 0, N, 0},      // exact
    {"a\0b"sv, "\0"sv, 0, 1, 0},    {""sv, "a"sv, 0, N, N},
};

TYPED_TEST(StringSearch, FindFirstOfAndNotOfWalkForwardTestingTheSet) {
    for (const SetCase& c : kFirstOf) {
        const TypeParam s = make<TypeParam>(c.hay);
        const TypeParam set = make<TypeParam>(c.set);
        SCOPED_TRACE(testing::Message() << c.hay << " / " << c.set << " from " << c.pos);
        EXPECT_EQ(c.in, s.find_first_of(set, c.pos));
        EXPECT_EQ(c.notIn, s.find_first_not_of(set, c.pos));
    }
}

// The start is clipped to length - 1, so 100 in "abc" begins at 2. An empty string needs its own
// check before that, since 0 - 1 would wrap to 0xFFFFFFFF. For "a/b/c" from N the last '/' is at 3
// and the last other character at 4.
const SetCase kLastOf[] = {
    {""sv, "a"sv, 0, N, N}, // an empty string has no last position, even for 0
    {""sv, "a"sv, N, N, N},      {""sv, ""sv, 0, N, N},        {"a/b/c"sv, "/"sv, N, 3, 4},
    {"a/b/c"sv, "/"sv, 2, 1, 2}, {"a/b/c"sv, "/"sv, 1, 1, 0},  {"a/b/c"sv, "/"sv, 0, N, 0},
    {"a//"sv, "/"sv, N, 2, 0},   {"abc"sv, ""sv, N, N, 2},     {"abc"sv, "x"sv, 100, N, 2},
    {"abc"sv, "Cb"sv, N, 1, 2},  {"a\0\0"sv, "\0"sv, N, 2, 0},
};

TYPED_TEST(StringSearch, FindLastOfAndNotOfWalkBackwardFromTheClippedStart) {
    for (const SetCase& c : kLastOf) {
        const TypeParam s = make<TypeParam>(c.hay);
        const TypeParam set = make<TypeParam>(c.set);
        SCOPED_TRACE(testing::Message() << c.hay << " / " << c.set << " from " << c.pos);
        EXPECT_EQ(c.in, s.find_last_of(set, c.pos));
        EXPECT_EQ(c.notIn, s.find_last_not_of(set, c.pos));
        if (c.set.size() == 1) {
            // The character forms answer as a set holding only that character.
            const auto ch = set[0];
            EXPECT_EQ(c.in, s.find_last_of(ch, c.pos));
            EXPECT_EQ(c.notIn, s.find_last_not_of(ch, c.pos));
        }
    }
}

TYPED_TEST(StringSearch, HasEmbeddedNulSeesZerosBeforeTheEndOnly) {
    // Only units below the length count. "abc\0"sv has length 4, so its zero is content, while the
    // terminator that follows "abc" is not. The size is printed on failure because the zeros would
    // not show.
    const struct {
        std::string_view s;
        bool expected;
    } cases[] = {
        {""sv, false}, {"abc"sv, false}, {"a\0b"sv, true}, {"\0"sv, true}, {"abc\0"sv, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, make<TypeParam>(c.s).hasEmbeddedNul()) << c.s.size();
}

TEST(SearchRange, ReturnsTheFirstMatchOrLast) {
    const char16_t hay[] = u"abab";
    const char16_t ab[] = u"ab";
    const char16_t ba[] = u"ba";
    const char16_t x[] = u"x";
    // Ranges are half-open, so hay + 4 leaves out the terminator of the literal, and a failed
    // search returns that same end pointer instead of null.
    EXPECT_EQ(hay, ka::tov::searchRange<char16_t>(hay, hay + 4, ab, ab + 2));
    EXPECT_EQ(hay + 1, ka::tov::searchRange<char16_t>(hay, hay + 4, ba, ba + 2));
    EXPECT_EQ(hay + 4, ka::tov::searchRange<char16_t>(hay, hay + 4, x, x + 1));
    EXPECT_EQ(hay, ka::tov::searchRange<char16_t>(hay, hay + 4, x, x));           // empty sought
    // The array does hold "ab" at this address, but the range ends after the 'a'. A search that
    // read past last would return hay instead of hay + 1.
    EXPECT_EQ(hay + 1, ka::tov::searchRange<char16_t>(hay, hay + 1, ab, ab + 2)); // too long
}

} // namespace
