// Storage rules, construction, assignment and append of the string template,
// run for each of its three instantiations.
#include "Exception.h"
#include "StringBase.h"
#include "StringTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

using namespace ka::tov;
using strtest::make;
using strtest::text;
using strtest::wellFormed;

// These checks fail the build rather than a test run. Three pointers are 12 bytes on a 32-bit host
// and 24 on a 64-bit one, which leaves no room in the object for a further member.
static_assert(sizeof(WideString) == 3 * sizeof(void*), "a string is three pointers");
static_assert(sizeof(AnsiString) == 3 * sizeof(void*), "a string is three pointers");
static_assert(sizeof(WideString::value_type) == 2, "wide units are 16 bits on every host");
static_assert(!std::is_same<AnsiString, AsciiString>::value, "the narrow strings are distinct");
static_assert(WideString::npos == 0xFFFFFFFFu, "npos is the largest 32-bit count");

template <class S>
class StringCore : public ::testing::Test {};
using StringTypes = ::testing::Types<WideString, AnsiString, AsciiString>;
TYPED_TEST_SUITE(StringCore, StringTypes);

// Builds one string per constructor form and holds them all to the same rules: exact characters,
// capacity equal to length, and a readable terminator at the index of the length.
TYPED_TEST(StringCore, ConstructorsStoreExactlyTheirCharacters) {
    using S = TypeParam;
    using T = typename S::value_type;
    const auto abc = strtest::chars<S>("abc");
    // The explicit count keeps the zero and the b; built from the literal alone, the std::string
    // would end after the a. Both texts live outside the table because its lambdas refer to them.
    const auto nulMiddle = strtest::chars<S>(std::string("a\0b", 3));
    // Appending w needs 4 characters where 3 fit, so the block grows to 2 x 4 = 8. A copy of this
    // string must come out with capacity 4, which shows that copying follows the length and not
    // the block.
    const S spare = [] {
        S s = make<S>("xyz");
        s.append(make<S>("w")); // capacity 8, length 4
        return s;
    }();
    struct Case {
        const char* name;
        std::function<S()> build;
        std::string expected;
    };
    // Text forms end at the first zero, while a pointer with a count takes the zeros along. A
    // substring may start at the length, which gives an empty string, and its count is cut to what
    // is left: from position 1 of "abc", npos yields 2 characters.
    const std::vector<Case> cases = {
        {"default", [] { return S(); }, ""},
        {"null text", [] { return S(static_cast<const T*>(nullptr)); }, ""},
        {"empty text", [] { return S(strtest::chars<S>("").c_str()); }, ""},
        {"text", [&] { return S(abc.c_str()); }, "abc"},
        {"text stops at its 0", [&] { return S(nulMiddle.c_str()); }, "a"},
        {"range", [&] { return S(abc.data() + 1, abc.data() + 3); }, "bc"},
        {"empty range", [&] { return S(abc.data(), abc.data()); }, ""},
        {"pointer and count keeps zeros", [&] { return S(nulMiddle.data(), 3); },
         std::string("a\0b", 3)},
        {"null pointer, count 0", [] { return S(static_cast<const T*>(nullptr), 0u); }, ""},
        {"fill", [] { return S(3u, T('x')); }, "xxx"},
        {"fill of 0", [] { return S(0u, T('x')); }, ""},
        {"substring to the end", [] { return S(make<S>("abc"), 1, S::npos); }, "bc"},
        {"substring clipped count", [] { return S(make<S>("abcdef"), 2, 3); }, "cde"},
        {"substring at the length", [] { return S(make<S>("abc"), 3, 5); }, ""},
        {"concatenation", [] { return S(make<S>("ab"), make<S>("cd")); }, "abcd"},
        {"operator+", [] { return make<S>("ab") + make<S>(std::string("\0c", 2)); },
         std::string("ab\0c", 4)},
        {"copy drops spare capacity", [&] { return S(spare); }, "xyzw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const S s = c.build();
        EXPECT_EQ(text(s), c.expected);
        EXPECT_EQ(s.length(), c.expected.size());
        EXPECT_EQ(s.capacity(), s.length()) << "constructors allocate exactly";
        EXPECT_EQ(s.empty(), c.expected.empty());
        EXPECT_TRUE(wellFormed(s));
        EXPECT_EQ(s[s.length()], T()) << "index at the length reaches the terminator";
    }
}

TYPED_TEST(StringCore, OffsetBeyondLengthRaisesOutOfRangeAndChangesNothing) {
    using S = TypeParam;
    const S source = make<S>("abc");
    S target = make<S>("xy");
    const auto before = strtest::snapshot(target);
    // The source has 3 characters, so 4 is the first offset that is refused; 3 is still valid and
    // gives nothing.
    const std::vector<std::function<void()>> ops = {
        [&] { S s(source, 4, 1); },
        [&] { target.append(source, 4, S::npos); },
    };
    for (const auto& op : ops) {
        try {
            op();
            ADD_FAILURE() << "no exception";
        } catch (const exception::OutOfRange2& e) {
            EXPECT_STREQ(e.what(), "Out of range: String offset out of range");
            // The constant is above 0x7FFFFFFF, so the cast turns it into the negative value that
            // the signed error code holds.
            EXPECT_EQ(e.getErrorCode(), static_cast<std::int32_t>(0x8ABC7007u));
            EXPECT_STREQ(e.getFile(), "StringBase");
            EXPECT_EQ(e.getLine(), 539);
        }
        EXPECT_EQ(strtest::snapshot(target), before);
    }
}

// Fit rule: keep the block when n <= capacity <= 2n, otherwise exactly n.
TYPED_TEST(StringCore, AssignmentFitsStorage) {
    using S = TypeParam;
    using T = typename S::value_type;
    struct Case {
        std::uint32_t capacity;
        std::uint32_t newLength;
        std::uint32_t expectedCapacity;
    };
    // With 3 new characters, capacity 6 is kept because 3 <= 6 <= 6, but 7 is over the limit and
    // gives way to a block of 3. At length 0 the limit is 0 too, so assigning an empty string
    // gives up any spare capacity.
    const Case cases[] = {
        {6, 3, 6},    {7, 3, 3}, {6, 10, 10}, {10, 10, 10}, {20, 10, 20},
        {21, 10, 10}, {1, 0, 0}, {100, 0, 0}, {0, 0, 0},    {0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "capacity " << c.capacity << ", assigning " << c.newLength);
        const S value(c.newLength, T('v'));
        // Runs each case twice, once from a string and once from its text, because both
        // assignments must follow the same fit rule. The target is built anew each time, since the
        // first pass may have changed its capacity.
        for (int viaText = 0; viaText != 2; ++viaText) {
            S s(c.capacity, T('o'));
            const T* block = s.c_str();
            S& result = viaText ? (s = value.c_str()) : (s = value);
            EXPECT_EQ(&result, &s);
            EXPECT_EQ(text(s), std::string(c.newLength, 'v'));
            EXPECT_EQ(s.capacity(), c.expectedCapacity);
            // The address is compared only where the capacity stays the same. After a replacement
            // the heap may hand out any address, so a check for a different one would prove
            // nothing.
            if (c.expectedCapacity == c.capacity) {
                EXPECT_EQ(s.c_str(), block) << "the block is kept";
            }
            EXPECT_TRUE(wellFormed(s));
        }
    }
}

TYPED_TEST(StringCore, AssignmentFromNullTextIsEmpty) {
    using S = TypeParam;
    // Null text counts as length 0, and capacity 3 is more than twice that, so the block is
    // replaced by one for 0 characters.
    S s = make<S>("abc");
    s = static_cast<const typename S::value_type*>(nullptr);
    EXPECT_EQ(text(s), "");
    EXPECT_EQ(s.capacity(), 0u);
    EXPECT_TRUE(wellFormed(s));
}

// Growth rule: keep the block while the characters fit, else 2 x new length.
TYPED_TEST(StringCore, AppendGrowsToTwiceTheNewLength) {
    using S = TypeParam;
    using T = typename S::value_type;
    struct Case {
        std::uint32_t startLength;
        std::vector<std::uint32_t> appends;
        std::vector<std::uint32_t> capacities;
    };
    // In the first case 3 + 1 = 4 does not fit in 3 and gives 8; the next 4 fill that block
    // exactly; one more makes 9 and gives 18. Appending nothing leaves even a full block as it is.
    const Case cases[] = {
        {3, {1, 4, 1}, {8, 8, 18}},
        {0, {1, 1, 1}, {2, 2, 6}},
        {3, {0}, {3}},
        {5, {20}, {50}},
    };
    for (const Case& c : cases) {
        // The fill constructor allocates exactly, so the first character appended already has to
        // grow the block.
        S s(c.startLength, T('a'));
        std::string expected(c.startLength, 'a');
        for (std::size_t i = 0; i != c.appends.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "start " << c.startLength << ", append #" << i);
            s.append(c.appends[i], T('b'));
            expected.append(c.appends[i], 'b');
            EXPECT_EQ(text(s), expected);
            EXPECT_EQ(s.capacity(), c.capacities[i]);
            EXPECT_TRUE(wellFormed(s));
        }
    }
}

TYPED_TEST(StringCore, EveryAppendFormAppendsItsCharacters) {
    using S = TypeParam;
    using T = typename S::value_type;
    const S cd = make<S>("cd");
    const auto cdText = strtest::chars<S>("cd");
    struct Case {
        const char* name;
        std::function<S&(S&)> op;
        std::string expected;
    };
    // For text, the count is an upper limit: 10 on "cd" still ends at the zero. A string source
    // goes by its own length instead, so zeros inside it are appended like any other character.
    const std::vector<Case> cases = {
        {"string", [&](S& s) -> S& { return s.append(cd); }, "abcd"},
        {"string, pos, npos", [&](S& s) -> S& { return s.append(cd, 1, S::npos); }, "abd"},
        {"string, pos at length", [&](S& s) -> S& { return s.append(cd, 2, S::npos); }, "ab"},
        {"string, pos, count", [&](S& s) -> S& { return s.append(cd, 0, 1); }, "abc"},
        {"text", [&](S& s) -> S& { return s.append(cdText.c_str()); }, "abcd"},
        {"null text", [](S& s) -> S& { return s.append(static_cast<const T*>(nullptr)); }, "ab"},
        {"text, smaller count", [&](S& s) -> S& { return s.append(cdText.c_str(), 1); }, "abc"},
        {"text, larger count stops at the 0",
         [&](S& s) -> S& { return s.append(cdText.c_str(), 10); }, "abcd"},
        {"text, count 0", [&](S& s) -> S& { return s.append(cdText.c_str(), 0); }, "ab"},
        {"fill", [](S& s) -> S& { return s.append(3, T('z')); }, "abzzz"},
        {"character", [](S& s) -> S& { return s.append(T('z')); }, "abz"},
        {"zero character", [](S& s) -> S& { return s.append(T()); }, std::string("ab\0", 3)},
        {"+= text", [&](S& s) -> S& { return s += cdText.c_str(); }, "abcd"},
        {"+= string", [&](S& s) -> S& { return s += cd; }, "abcd"},
        {"string with a zero",
         [](S& s) -> S& { return s.append(make<S>(std::string("\0\0x", 3))); },
         std::string("ab\0\0x", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        S s = make<S>("ab");
        S& result = c.op(s);
        EXPECT_EQ(&result, &s) << "append returns the string itself";
        EXPECT_EQ(text(s), c.expected);
        EXPECT_EQ(s.length(), c.expected.size());
        // The string starts full with 2 characters. Forms that add nothing keep capacity 2; the
        // others grow once, so "abzzz" with 5 characters ends at 10.
        const std::uint32_t grown = static_cast<std::uint32_t>(2 * c.expected.size());
        EXPECT_EQ(s.capacity(), c.expected.size() == 2 ? 2u : grown);
        EXPECT_TRUE(wellFormed(s));
    }
}

// A source inside the string's own block behaves as a copy taken first,
// whether or not the block moves.
TYPED_TEST(StringCore, OwnCharactersAsSourceActAsACopy) {
    using S = TypeParam;
    struct Case {
        const char* name;
        const char* start;
        std::function<void(S&)> op;
        std::string expected;
        std::uint32_t expectedCapacity;
    };
    // When the block moves, the source must stay readable until it has been copied: "abc" plus its
    // tail "bc" needs 5 characters and gets a block for 10. When the block is kept, source and
    // target overlap: "bc" moves down one place within the same 3 characters. The tail "fgh" is
    // the third path, where 8 exceeds 2 x 3 and a smaller block replaces the one being read.
    const std::vector<Case> cases = {
        {"append itself", "ab", [](S& s) { s.append(s); }, "abab", 8},
        {"+= itself", "ab", [](S& s) { s += s; }, "abab", 8},
        {"append own tail", "abc", [](S& s) { s.append(s, 1, S::npos); }, "abcbc", 10},
        {"append own text", "ab", [](S& s) { s.append(s.c_str()); }, "abab", 8},
        {"append own text, count", "ab", [](S& s) { s.append(s.c_str() + 1, 1); }, "abb", 6},
        {"assign itself", "abc",
         [](S& s) {
             // The reference names the same object, so this is a copy assignment whose source is
             // its own target.
             const S& self = s;
             s = self;
         },
         "abc", 3},
        {"assign own text", "abc", [](S& s) { s = s.c_str(); }, "abc", 3},
        {"assign own tail, block kept", "abc", [](S& s) { s = s.c_str() + 1; }, "bc", 3},
        {"assign own tail, block shrinks", "abcdefgh", [](S& s) { s = s.c_str() + 5; }, "fgh", 3},
        {"assign part of itself", "abcdef", [](S& s) { s.assign(s.c_str() + 1, 2); }, "bc", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        S s = make<S>(c.start);
        c.op(s);
        EXPECT_EQ(text(s), c.expected);
        EXPECT_EQ(s.capacity(), c.expectedCapacity);
        EXPECT_TRUE(wellFormed(s));
    }
}

TYPED_TEST(StringCore, AssignTakesExactStorage) {
    using S = TypeParam;
    using T = typename S::value_type;
    S s(100u, T('o'));
    // The zero is the second counted character here and not the terminator, so the assigned string
    // must have length 2.
    const auto xy = strtest::chars<S>(std::string("x\0", 2));
    S& result = s.assign(xy.data(), 2);
    EXPECT_EQ(&result, &s);
    EXPECT_EQ(text(s), std::string("x\0", 2));
    EXPECT_EQ(s.capacity(), 2u);
}

TYPED_TEST(StringCore, ZeroCharactersKeepTheirPlace) {
    using S = TypeParam;
    const std::string v("a\0b", 3);
    // Copying, assigning, appending and joining must all go by the stored length. Any of them that
    // searched for a zero would shorten the value to "a".
    const S s = make<S>(v);
    S assigned = make<S>("something longer");
    assigned = s;
    S appended = make<S>("x");
    appended.append(s);
    EXPECT_EQ(text(S(s)), v);
    EXPECT_EQ(text(assigned), v);
    EXPECT_EQ(text(appended), "x" + v);
    EXPECT_EQ(text(s + s), v + v);
    EXPECT_EQ(std::char_traits<typename S::value_type>::length(s.c_str()), 1u)
        << "only a reader of c_str stops at the zero";
}

TYPED_TEST(StringCore, SwapExchangesBlocks) {
    using S = TypeParam;
    S a = make<S>("abc");
    S b = make<S>("z");
    // Growing to 3 characters gives b capacity 6 while a has 3, so the two differ in value and in
    // capacity before the swap, and each snapshot must turn up on the other string.
    b.append(make<S>("yx")); // capacity 6
    const auto sa = strtest::snapshot(a);
    const auto sb = strtest::snapshot(b);
    a.swap(b);
    EXPECT_EQ(strtest::snapshot(a), sb);
    EXPECT_EQ(strtest::snapshot(b), sa);
}

TYPED_TEST(StringCore, ElementAccessWritesInPlace) {
    using S = TypeParam;
    using T = typename S::value_type;
    S s = make<S>("abc");
    // Indexing and iterators both give writable access to the string's own characters, and the end
    // iterator stops before the terminator, hence the distance of 3.
    s[1] = T('X');
    *s.begin() = T('Y');
    EXPECT_EQ(text(s), "YXc");
    EXPECT_EQ(s.end() - s.begin(), 3);
    EXPECT_EQ(s.size(), s.length());
}

// The added 1 is the terminator. 0x7FFFFFFE characters take 0xFFFFFFFE bytes, the most a 32-bit
// size_t allows for wide units; one more character makes 0x100000000 and is refused there. npos is
// refused on both widths, although its 0x200000000 bytes would fit in 64 bits.
TEST(StringCoreSizes, StorageBytesNeverWrap) {
    struct Case {
        // Kept in 64 bits so that the table can also ask for a length beyond the 32-bit range.
        std::uint64_t n;
        bool fits32;
        bool fits64;
    };
    // (n + 1) * 2 bytes of a wide string against a 32-bit and a 64-bit size_t.
    const Case cases[] = {
        {0, true, true},
        {0x7FFFFFFEu, true, true},
        {0x7FFFFFFFu, false, true},
        {0xFFFFFFFEu, false, true},
        {0xFFFFFFFFu, false, false}, // npos is never a length
        {0x100000000ull, false, false},
    };
    const bool is32 = sizeof(std::size_t) == 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "n = " << c.n);
        std::size_t bytes = 0;
        const bool fits = detail::storageBytes<char16_t>(c.n, bytes);
        EXPECT_EQ(fits, is32 ? c.fits32 : c.fits64);
        // The byte count is checked only for an accepted length; nothing is expected of it after a
        // refusal.
        if (fits) {
            EXPECT_EQ(bytes, (c.n + 1) * 2);
        }
    }
    std::size_t bytes = 0;
    // One byte per character leaves room for the terminator: 0xFFFFFFFE + 1 is exactly the largest
    // 32-bit value.
    EXPECT_TRUE(detail::storageBytes<char>(0xFFFFFFFEu, bytes));
    EXPECT_EQ(bytes, 0xFFFFFFFFu) << "the longest narrow string fits even a 32-bit size_t";
}
