// Ordering of strings: compare and the relational operators ignore the case
// of a-z, compareCaseSensitive does not; the wide string's operator< keys
// the registry of loaded server modules.
#include "StringTestSupport.h"

#include <map>
#include <string_view>

using namespace std::literals;
using namespace strtest;

namespace {

constexpr std::uint32_t N = 0xFFFFFFFFu; // npos

int sign(std::int32_t v) {
    return (v > 0) - (v < 0);
}

template <class S>
class StringCompare : public testing::Test {};
TYPED_TEST_SUITE(StringCompare, StringTypes);

struct OrderCase {
    std::string_view a, b;
    int noCase, exact; // signs
};

const OrderCase kOrder[] = {
    {"Module"sv, "MODULE"sv, 0, 1},
    {"module"sv, "module"sv, 0, 0},
    {"abc"sv, "ABD"sv, -1, 1},
    {"ab"sv, "abc"sv, -1, -1},
    {""sv, ""sv, 0, 0},
    {""sv, "a"sv, -1, -1},
    {"a\0b"sv, "a\0C"sv, -1, 1}, // compared past the zero character
    {"a\0"sv, "a"sv, 1, 1},
    {"_"sv, "a"sv, 1, -1},      // folded to upper case, '_' follows the letters
    {"\xE9"sv, "\xC9"sv, 1, 1}, // only a-z fold
    {"\xFF"sv, "z"sv, 1, 1},    // unsigned characters
};

TYPED_TEST(StringCompare, CompareAndOperatorsIgnoreCaseCompareCaseSensitiveDoesNot) {
    for (const OrderCase& c : kOrder) {
        const TypeParam a = make<TypeParam>(c.a);
        const TypeParam b = make<TypeParam>(c.b);
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        EXPECT_EQ(c.noCase, sign(a.compare(b)));
        EXPECT_EQ(-c.noCase, sign(b.compare(a)));
        EXPECT_EQ(c.exact, sign(a.compareCaseSensitive(b)));
        EXPECT_EQ(c.noCase < 0, a < b);
        EXPECT_EQ(c.noCase > 0, a > b);
        EXPECT_EQ(c.noCase == 0, a == b);
        EXPECT_EQ(c.noCase != 0, a != b);
    }
}

TEST(WideStringCompare, ResultsAreUnitOrLengthDifferences) {
    using ka::tov::WideString;
    EXPECT_EQ(0x20, WideString(u"Module").compareCaseSensitive(WideString(u"MODULE")));
    EXPECT_EQ(-1, WideString(u"ab").compare(WideString(u"ABC")));
    EXPECT_EQ(-3, WideString(u"").compare(WideString(u"abc")));
    EXPECT_EQ(-1, WideString(u"\u0100").compare(WideString(u"\u0101")));
}

TEST(WideStringCompare, PathsDifferingOnlyInCaseAreOneRegistryKey) {
    using ka::tov::WideString;
    std::map<WideString, int> registry;
    EXPECT_TRUE(registry.emplace(WideString(u"/c/tarva/system/vokin.out"), 1).second);
    EXPECT_FALSE(registry.emplace(WideString(u"/C/Tarva/System/VOKIN.OUT"), 2).second);
    EXPECT_TRUE(registry.emplace(WideString(u"/c/tarva/system/vokout.out"), 3).second);
    EXPECT_TRUE(registry.emplace(WideString(u"/c/tarva/system/vokin_2.out"), 4).second);

    ASSERT_EQ(3u, registry.size());
    const auto hit = registry.find(WideString(u"/c/TARVA/system/Vokin.Out"));
    ASSERT_NE(registry.end(), hit);
    EXPECT_EQ(1, hit->second);
    // The key keeps the spelling of its first insertion.
    EXPECT_EQ(0, hit->first.compareCaseSensitive(WideString(u"/c/tarva/system/vokin.out")));
    EXPECT_EQ(registry.end(), registry.find(WideString(u"/c/tarva/system/vokin")));
}

struct PartCase {
    std::string_view s;
    std::uint32_t pos, n;
    std::string_view t; // the other operand's characters
    std::uint32_t m;    // N: t as terminated text
    std::int32_t expected;
};

// compare(pos, n, t, m): the substring (pos, n) against the m characters at
// t, or against the text t up to its 0 when m is npos.
const PartCase kPart[] = {
    {"abc"sv, 0, N, "abc"sv, 2, 1},  // against "ab"
    {"abc"sv, 0, N, "abc"sv, N, 0},  // against "abc"
    {"abc"sv, 0, N, "ABCD"sv, 3, 0}, // m characters, case ignored
    {"abc"sv, 1, 1, "B"sv, N, 0},     {"abc"sv, 1, N, "bcd"sv, 2, 0},
    {"abc"sv, 3, N, ""sv, N, 0}, // position at the end: the empty string
    {"abc"sv, 3, N, "x"sv, N, -1},    {"a\0b"sv, 0, N, "a\0b"sv, 3, 0}, // m counts zero characters
    {"a\0b"sv, 0, N, "a\0b"sv, N, 2},                                   // the text stops at its 0
};

TYPED_TEST(StringCompare, CompareWithPositionBuildsBothOperands) {
    using T = typename TypeParam::value_type;
    for (const PartCase& c : kPart) {
        const TypeParam s = make<TypeParam>(c.s);
        auto t = units<TypeParam>(c.t);
        t.push_back(T(0));
        EXPECT_EQ(c.expected, s.compare(c.pos, c.n, t.data(), c.m))
            << c.s << " (" << c.pos << ", " << c.n << ") vs " << c.t << " / " << c.m;
    }
}

TYPED_TEST(StringCompare, CompareWithPositionTakesANullTextAsEmpty) {
    const TypeParam s = make<TypeParam>("abc");
    EXPECT_EQ(3, s.compare(0, N, nullptr, N));
    EXPECT_EQ(0, s.compare(3, N, nullptr, N));
}

TYPED_TEST(StringCompare, CompareWithPositionBeyondTheLengthRaisesOutOfRange) {
    using T = typename TypeParam::value_type;
    const TypeParam s = make<TypeParam>("abc");
    const T t[] = {T('a'), T(0)};
    expectOutOfRange([&] { s.compare(4, N, t, N); }, 539);
    expectOutOfRange([&] { s.compare(N, 0, t, 1); }, 539);
    expectHolds(s, "abc");
}

} // namespace
