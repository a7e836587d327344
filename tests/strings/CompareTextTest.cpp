// Case-insensitive and exact comparison of wide and narrow ranges and texts.
#include "Compare.h"
#include "Latin1Locale.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace std::literals;
using ka::tov::CompareText;
using ka::tov::CompareTextNoCase;

namespace {

int sign(std::int32_t v) {
    return (v > 0) - (v < 0);
}

struct WideCase {
    std::u16string_view a, b;
    std::int32_t noCase, exact;
};

// Ranges: folded (or exact) unit difference at the first difference,
// otherwise the length difference; zero units are walked past.
const WideCase kWideRanges[] = {
    {u"Module"sv, u"MODULE"sv, 0, 0x20},
    {u"ab"sv, u"abc"sv, -1, -1},
    {u"abc"sv, u"ab"sv, 1, 1},
    {u""sv, u"abc"sv, -3, -3},
    {u""sv, u""sv, 0, 0},
    {u"a\0b"sv, u"a\0c"sv, -1, -1},
    {u"a\0"sv, u"a"sv, 1, 1},
    // Folding is to upper case: '_' sorts after the letters, not before.
    {u"_"sv, u"a"sv, 0x5F - 0x41, 0x5F - 0x61},
    // Only a-z fold; other units compare as they are, unsigned.
    {u"\u00E9"sv, u"\u00C9"sv, 0x20, 0x20},
    {u"\u0100"sv, u"\u0101"sv, -1, -1},
    {u"\uFFFF"sv, u"\0"sv, 0xFFFF, 0xFFFF},
};

TEST(CompareTextWide, RangesGiveFoldedOrExactDifferenceThenLengthDifference) {
    for (const WideCase& c : kWideRanges) {
        const char16_t* a = c.a.data();
        const char16_t* b = c.b.data();
        SCOPED_TRACE(testing::Message() << "lengths " << c.a.size() << ", " << c.b.size());
        EXPECT_EQ(c.noCase, CompareTextNoCase(a, a + c.a.size(), b, b + c.b.size()));
        EXPECT_EQ(c.exact, CompareText(a, a + c.a.size(), b, b + c.b.size()));
    }
}

// The comparison reads eight bytes at a time while the ranges agree: the
// first difference decides wherever it lies against those words, however
// the ranges lie in memory, and a later difference in the same word, or
// letters that differ only in case before it, change nothing.
template <class C>
void sweepFirstDifference() {
    // Equal ranges whose memory differs right behind them: nothing past
    // the ends is read as part of them.
    for (std::size_t length = 0; length <= 20; ++length) {
        for (std::size_t offset = 0; offset < 4; ++offset) {
            std::basic_string<C> a(offset + length, C('m'));
            std::basic_string<C> b(a);
            a += std::basic_string<C>(8, C('x'));
            b += std::basic_string<C>(8, C('y'));
            const C* pa = a.data() + offset;
            const C* pb = b.data() + offset;
            SCOPED_TRACE(testing::Message() << "width " << sizeof(C) << ", equal length " << length
                                            << ", offset " << offset);
            EXPECT_EQ(CompareTextNoCase(pa, pa + length, pb, pb + length), 0);
            EXPECT_EQ(CompareText(pa, pa + length, pb, pb + length), 0);
        }
    }
    for (std::size_t length = 1; length <= 20; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (std::size_t later = at; later <= length; ++later) {
                for (std::size_t offset = 0; offset < 4; ++offset) {
                    std::basic_string<C> a(offset + length, C('m'));
                    std::basic_string<C> b(a);
                    b[offset + at] = C('n'); // a < b at `at`
                    if (later > at && later < length)
                        a[offset + later] = C('z');         // a > b later, too late
                    for (std::size_t k = 0; k < at; k += 2) // case only, before `at`
                        b[offset + k] = C('M');
                    const C* pa = a.data() + offset;
                    const C* pb = b.data() + offset;
                    SCOPED_TRACE(testing::Message()
                                 << "width " << sizeof(C) << ", length " << length
                                 << ", first difference at " << at << ", later one at " << later
                                 << ", offset " << offset);
                    EXPECT_EQ(CompareTextNoCase(pa, pa + length, pb, pb + length), 'M' - 'N');
                    EXPECT_EQ(CompareTextNoCase(pb, pb + length, pa, pa + length), 'N' - 'M');
                    const std::int32_t exact = at > 0 ? 'm' - 'M' : 'm' - 'n';
                    EXPECT_EQ(sign(CompareText(pa, pa + length, pb, pb + length)), sign(exact));
                    // A longer second range: the same first difference decides.
                    b.push_back(C('a'));
                    pb = b.data() + offset;
                    EXPECT_EQ(CompareTextNoCase(pa, pa + length, pb, pb + length + 1), 'M' - 'N');
                }
            }
        }
    }
}

TEST(CompareTextWide, TheFirstDifferenceDecidesWhereverItLiesInTheWordsRead) {
    sweepFirstDifference<char16_t>();
}

TEST(CompareTextNarrow, TheFirstDifferenceDecidesWhereverItLiesInTheWordsRead) {
    sweepFirstDifference<char>();
}

// Texts stop at the first 0; the no-case form takes the final difference
// between unfolded units.
const WideCase kWideTexts[] = {
    {u"ab"sv, u"abc"sv, -0x63, -0x63},
    {u"ab"sv, u"ABC"sv, -0x43, 0x20},
    {u"abc"sv, u"AB"sv, 0x63, 0x20},
    {u"Module"sv, u"MODULE"sv, 0, 0x20},
    {u"a\0b"sv, u"a\0c"sv, 0, 0},
    {u"\uFFFF"sv, u"a"sv, 0xFFFF - 0x41, 0xFFFF - 0x61},
    {u""sv, u""sv, 0, 0},
};

TEST(CompareTextWide, TextsStopAtTheTerminatorAndCompareItUnfolded) {
    for (const WideCase& c : kWideTexts) {
        const std::u16string a(c.a), b(c.b);
        SCOPED_TRACE(testing::Message() << "lengths " << c.a.size() << ", " << c.b.size());
        EXPECT_EQ(c.noCase, CompareTextNoCase(a.c_str(), b.c_str()));
        EXPECT_EQ(c.exact, CompareText(a.c_str(), b.c_str()));
    }
}

struct NarrowCase {
    std::string_view a, b;
    std::int32_t noCase;
    int exactSign;
};

// Narrow bytes are unsigned: 0xFF sorts after every letter.
const NarrowCase kNarrowRanges[] = {
    {"a"sv, "B"sv, -1, 1},
    {"Module"sv, "MODULE"sv, 0, 1},
    {"ab"sv, "abc"sv, -1, -1},
    {"abc"sv, "ab"sv, 1, 1},
    {""sv, "abc"sv, -3, -1},
    {"a\0b"sv, "a\0c"sv, -1, -1},
    {"a\0c"sv, "a\0b"sv, 1, 1},
    {"\xE9"sv, "\xC9"sv, 0x20, 1},
    {"\xFF"sv, "a"sv, 0xFF - 0x41, 1},
    {"_"sv, "a"sv, 0x5F - 0x41, -1},
};

TEST(CompareTextNarrow, RangesCompareUnsignedBytesPastZeros) {
    for (const NarrowCase& c : kNarrowRanges) {
        const char* a = c.a.data();
        const char* b = c.b.data();
        SCOPED_TRACE(testing::Message() << "lengths " << c.a.size() << ", " << c.b.size());
        EXPECT_EQ(c.noCase, CompareTextNoCase(a, a + c.a.size(), b, b + c.b.size()));
        EXPECT_EQ(c.exactSign, sign(CompareText(a, a + c.a.size(), b, b + c.b.size())));
    }
}

TEST(CompareTextNarrow, ExactRangesGiveTheLengthDifferenceWhenOnePrefixesTheOther) {
    const std::string_view a = "ab\0"sv, b = "ab\0cd"sv;
    EXPECT_EQ(-2, CompareText(a.data(), a.data() + a.size(), b.data(), b.data() + b.size()));
    EXPECT_EQ(2, CompareText(b.data(), b.data() + b.size(), a.data(), a.data() + a.size()));
}

// The no-case narrow text form takes the final difference between folded
// bytes; the exact form is strcmp.
const NarrowCase kNarrowTexts[] = {
    {"ab"sv, "abc"sv, -0x43, -1},      {"abc"sv, "AB"sv, 0x43, 1}, {"Module"sv, "MODULE"sv, 0, 1},
    {"\xFF"sv, "a"sv, 0xFF - 0x41, 1}, {"a"sv, "a"sv, 0, 0},
};

TEST(CompareTextNarrow, TextsStopAtTheTerminatorAndCompareItFolded) {
    for (const NarrowCase& c : kNarrowTexts) {
        const std::string a(c.a), b(c.b);
        SCOPED_TRACE(testing::Message() << a << " vs " << b);
        EXPECT_EQ(c.noCase, CompareTextNoCase(a.c_str(), b.c_str()));
        EXPECT_EQ(c.exactSign, sign(CompareText(a.c_str(), b.c_str())));
    }
}

// Whatever locale the process has set, only a-z fold: in a Latin-1 locale,
// where toupper turns e acute into E acute, the two still differ, in every
// form. The bytes stand for the wide units of the same value.
struct LocaleCase {
    std::string_view a, b;
    std::int32_t noCase;
};

const LocaleCase kUnderLatin1Locale[] = {
    {"\xE9"sv, "\xC9"sv, 0x20},            // e acute, E acute
    {"\xE0"sv, "\xC0"sv, 0x20},            // a grave, A grave
    {"\xC9t\xE9"sv, "\xE9T\xC9"sv, -0x20}, // first units differ
    {"Module"sv, "MODULE"sv, 0},           // a-z still fold
    {"\xFE"sv, "\xDE"sv, 0x20},            // thorn
};

std::u16string widened(std::string_view text) {
    std::u16string wide;
    for (char c : text)
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return wide;
}

TEST(CompareTextNoCase, FoldsOnlyAToZWhateverLocaleTheProcessSet) {
    VOK_USE_LATIN1_LOCALE();
    for (const LocaleCase& c : kUnderLatin1Locale) {
        const std::string a(c.a), b(c.b);
        const std::u16string wa = widened(c.a), wb = widened(c.b);
        SCOPED_TRACE(testing::Message() << "case " << (&c - kUnderLatin1Locale));
        EXPECT_EQ(c.noCase,
                  CompareTextNoCase(a.data(), a.data() + a.size(), b.data(), b.data() + b.size()))
            << "narrow ranges";
        EXPECT_EQ(c.noCase, CompareTextNoCase(wa.data(), wa.data() + wa.size(), wb.data(),
                                              wb.data() + wb.size()))
            << "wide ranges";
        EXPECT_EQ(c.noCase, CompareTextNoCase(a.c_str(), b.c_str())) << "narrow texts";
        EXPECT_EQ(c.noCase, CompareTextNoCase(wa.c_str(), wb.c_str())) << "wide texts";
    }
}

} // namespace
