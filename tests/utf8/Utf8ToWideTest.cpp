//===- tests/utf8/Utf8ToWideTest.cpp - UTF-8 codec over 16-bit units ------===//
#include "Utf8ToWide.h"
#include "Exception.h"
#include "Memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace {

using ka::tov::DecodeUtf8Char;
using ka::tov::EncodeUtf8Char;
using ka::tov::Utf8ToWide;
using ka::tov::Utf8ToWideLength;
using ka::tov::WideToUtf8;
using ka::tov::WideToUtf8Length;
using ka::tov::exception::InvalidSequence;

/// A copy of s in a heap block of exactly its size, so that the sanitizer
/// reports any read past the input's end.
std::unique_ptr<char[]> exactCopy(const std::string& s) {
    // Empty input still gets a block of one byte, though nothing is copied into it. There is no
    // terminator, so callers must pass the length along with the pointer.
    std::unique_ptr<char[]> p(new char[s.size() == 0 ? 1 : s.size()]);
    std::memcpy(p.get(), s.data(), s.size());
    return p;
}

/// Hex of bytes or units, for readable test names: "C3 A9".
std::string hex(const std::string& bytes) {
    std::string out;
    char b[4];
    // The loop variable is unsigned char because a plain char may be signed: 0xC3 would then widen
    // to a negative int and print as FFFFFFC3, cut short by the buffer.
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X", c);
        out += out.empty() ? "" : " ";
        out += b;
    }
    return out.empty() ? "empty" : out;
}
std::string hex(const std::u16string& units) {
    std::string out;
    // Four digits and the terminator need five of these six bytes.
    char b[6];
    for (char16_t u : units) {
        std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(u));
        out += out.empty() ? "" : " ";
        out += b;
    }
    return out.empty() ? "empty" : out;
}

// One pair of equal texts, used in both directions: DecodeValid reads bytes and expects units,
// EncodeWide does the reverse. Both members carry their length, so a zero inside the text is kept.
struct Decoded {
    std::string bytes;
    std::u16string units;
};
// GoogleTest finds this overload through the argument's namespace and uses it to show the
// parameter, which keeps unprintable bytes legible.
void PrintTo(const Decoded& c, std::ostream* os) {
    *os << hex(c.bytes) << " <-> " << hex(c.units);
}

class DecodeValid : public ::testing::TestWithParam<Decoded> {};

// The measured count must agree with the decoded text, and the result must hold one more unit, the
// terminator, which the count leaves out.
TEST_P(DecodeValid, CountsAndDecodesOneUnitPerSequence) {
    const Decoded& c = GetParam();
    const std::unique_ptr<char[]> in = exactCopy(c.bytes);
    EXPECT_EQ(Utf8ToWideLength(in.get(), c.bytes.size()), c.units.size());
    // The result is an array that the caller owns, hence the array form of unique_ptr.
    const std::unique_ptr<char16_t[]> out(Utf8ToWide(in.get(), c.bytes.size()));
    EXPECT_EQ(std::u16string(out.get(), c.units.size()), c.units);
    EXPECT_EQ(out[c.units.size()], 0);
}

// The pairs include the edges of the forms: U+0080 and U+07FF for two bytes, U+0800 and U+FFFF for
// three. For example DF BF gives 0x1F << 6 | 0x3F = 0x7FF. Texts with a zero inside are built with
// an explicit length, since a bare literal would end at the zero.
INSTANTIATE_TEST_SUITE_P(
    Utf8, DecodeValid,
    ::testing::Values(Decoded{"A", u"A"}, Decoded{"\xC3\xA9", u"\u00E9"},
                      Decoded{"\xE2\x82\xAC", u"\u20AC"}, Decoded{"\xEF\xBF\xBF", u"\uFFFF"},
                      Decoded{"\xC2\x80", u"\u0080"}, Decoded{"\xDF\xBF", u"\u07FF"},
                      Decoded{"\xE0\xA0\x80", u"\u0800"},
                      // Surrogates are ordinary units: no check, no pairing.
                      Decoded{"\xED\xA0\x80", std::u16string(1, char16_t(0xD800))},
                      Decoded{"\xED\xA0\xBD\xED\xB8\x80",
                              std::u16string{char16_t(0xD83D), char16_t(0xDE00)}},
                      // A zero byte is a one-byte sequence like any other.
                      Decoded{std::string(1, '\0'), std::u16string(1, u'\0')},
                      Decoded{std::string("A\0B", 3), std::u16string(u"A\0B", 3)},
                      Decoded{"x\xC3\xA9y\xE2\x82\xAC", u"x\u00E9y\u20AC"}));

// A malformed input and the line number the exception must carry. The number tells which check
// refused the input, so these tests change whenever the recorded numbers do.
struct Invalid {
    std::string bytes;
    std::int32_t line;
};
void PrintTo(const Invalid& c, std::ostream* os) {
    *os << hex(c.bytes) << " line " << c.line;
}

/// Line recorded by the InvalidSequence that f raises; fails the test when
/// f raises nothing or records another source.
template <class F>
std::int32_t invalidSequenceLine(F f) {
    // An exception of another type is not caught here and fails the test by itself. The 0 returned
    // when nothing was raised matches no expected line, so the caller's comparison fails as well.
    try {
        f();
    } catch (const InvalidSequence& e) {
        EXPECT_STREQ(e.getFile(), "Utf8ToWide");
        // The code has its top bit set, so it is written unsigned and cast to the signed type it
        // is compared with, giving a negative number.
        EXPECT_EQ(e.getErrorCode(), static_cast<std::int32_t>(0x8ABC7030u));
        return e.getLine();
    }
    ADD_FAILURE() << "no InvalidSequence raised";
    return 0;
}

class DecodeInvalid : public ::testing::TestWithParam<Invalid> {};

// Measuring and decoding must refuse the input at the same check, so both run on the same
// exact-size copy.
TEST_P(DecodeInvalid, RaisesWithTheLineOfTheFirstFailingCheck) {
    const Invalid& c = GetParam();
    const std::unique_ptr<char[]> in = exactCopy(c.bytes);
    EXPECT_EQ(invalidSequenceLine([&] { Utf8ToWideLength(in.get(), c.bytes.size()); }), c.line);
#ifdef KA_TOV_ALLOC_FAULT_INJECTION
    // Taken after the measuring call, so the comparison below covers the decoding call alone.
    const std::uint32_t calls = ka::tov::AllocationCalls();
#endif
    // The delete[] matters only if the call wrongly succeeds: the result is then freed and the
    // failure isn't joined by a leak report.
    EXPECT_EQ(invalidSequenceLine([&] { delete[] Utf8ToWide(in.get(), c.bytes.size()); }), c.line);
#ifdef KA_TOV_ALLOC_FAULT_INJECTION
    EXPECT_EQ(ka::tov::AllocationCalls(), calls) << "allocated before validating";
#endif
}

// The order of the checks shows in pairs of cases. E2 28 A1 is complete and fails on content with
// 61, but E2 28 is one byte short and gives 139. A lone F0 gives 117, because its lead is refused
// before any length is looked at. In C3 A9 E0 9F BF 80 the first two bytes are valid, E0 9F BF
// gives 61, and the stray 80 is never reported.
INSTANTIATE_TEST_SUITE_P(
    Utf8, DecodeInvalid,
    ::testing::Values(
        // Stray continuation bytes and the overlong leads C0, C1.
        Invalid{"\x80", 52}, Invalid{"\xBF", 52}, Invalid{"\xC0\x80", 52}, Invalid{"\xC1\xBF", 52},
        // Two-byte form with a bad second byte.
        Invalid{"\xC3\x41", 52}, Invalid{"\xC3\xC3", 52},
        // Three-byte forms: overlong E0, bad second byte, bad third byte.
        Invalid{"\xE0\x9F\xBF", 61}, Invalid{"\xE0\x80\x80", 61}, Invalid{"\xE2\x28\xA1", 61},
        Invalid{"\xE2\x82\x28", 61}, Invalid{"\xEF\xC0\x80", 61},
        // Leads of forms wider than 16 bits, even when the input ends there.
        Invalid{"\xF0\x9F\x98\x80", 117}, Invalid{"\xF0", 117},
        Invalid{"\xF8\x80\x80\x80\x80", 117}, Invalid{"\xFF", 117},
        // Forms running past the end; the length is checked before content.
        Invalid{"\xC3", 139}, Invalid{"\xE2\x82", 139}, Invalid{"\xE2\x28", 139},
        Invalid{"\xE0", 139},
        // The first fault in input order decides, after valid sequences.
        Invalid{"AB\xC3\xA9\x80", 52}, Invalid{"\xC3\xA9\xE0\x9F\xBF\x80", 61},
        Invalid{"\xC3\x41\xF0", 52}, Invalid{"\xF0\x80", 117}, Invalid{"abc\xE2\x82", 139}));

TEST(Utf8, EmptyOrNullInputCountsZeroAndDecodesToTerminatorOnly) {
    // A single char with no terminator after it, so a decoder that ignored the length of 0 would
    // read a real 'A' and return a wrong result.
    const char byte = 'A';
    EXPECT_EQ(Utf8ToWideLength(nullptr, 5), 0u);
    EXPECT_EQ(Utf8ToWideLength(&byte, 0), 0u);
    for (const char* data : {static_cast<const char*>(nullptr), &byte}) {
        // Null goes with a length of 7 and the valid pointer with 0, so each condition must lead
        // to an empty result on its own.
        const std::unique_ptr<char16_t[]> out(Utf8ToWide(data, data == nullptr ? 7 : 0));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out[0], 0);
    }
}

// The first argument starts with a marker value, so a store in counting mode would show. E2 82 AC
// decodes as 0x2000 | 0x80 | 0x2C = 0x20AC.
TEST(Utf8, DecodeCharInCountingModeValidatesButStoresNothing) {
    char16_t out = 0x1234;
    EXPECT_EQ(DecodeUtf8Char(&out, "\xE2\x82\xAC", true), 3u);
    EXPECT_EQ(out, 0x1234);
    EXPECT_EQ(DecodeUtf8Char(&out, "\xE2\x82\xAC", false), 3u);
    EXPECT_EQ(out, 0x20AC);
    // The bad third byte, 28, must be found in counting mode too, and the unit from the call
    // before must survive the exception.
    EXPECT_EQ(invalidSequenceLine([&] { DecodeUtf8Char(&out, "\xE2\x82\x28", true); }), 61);
    EXPECT_EQ(out, 0x20AC);
}

// The value is 32 bits wide because EncodeUtf8Char also takes values beyond the 16-bit units, up
// to forms of six bytes.
struct Encoded {
    std::uint32_t value;
    std::string bytes;
};
void PrintTo(const Encoded& c, std::ostream* os) {
    *os << std::hex << c.value << " -> " << hex(c.bytes);
}

class EncodeChar : public ::testing::TestWithParam<Encoded> {};

TEST_P(EncodeChar, WritesTheShortestFormAndCountsItWithoutWriting) {
    const Encoded& c = GetParam();
    // The longest form takes six bytes, so out[6] still exists as the guard byte checked at the
    // end.
    char out[8];
    std::memset(out, 0x55, sizeof out);
    // Counting runs first, while the whole buffer still holds 0x55. No sequence in the table
    // begins with that byte, so a write would be seen.
    EXPECT_EQ(EncodeUtf8Char(out, c.value, true), c.bytes.size());
    EXPECT_EQ(out[0], 0x55) << "counting mode wrote";
    ASSERT_EQ(EncodeUtf8Char(out, c.value, false), c.bytes.size());
    EXPECT_EQ(std::string(out, c.bytes.size()), c.bytes);
    EXPECT_EQ(out[c.bytes.size()], 0x55) << "wrote past the sequence";
}

// Most values stand at the edge of a length: 0x7F is the last of one byte and 0x80 the first of
// two, and the steps to four, five and six bytes come at 0x10000, 0x200000 and 0x4000000.
INSTANTIATE_TEST_SUITE_P(
    Utf8, EncodeChar,
    ::testing::Values(Encoded{0x0000, std::string(1, '\0')}, Encoded{0x007F, "\x7F"},
                      Encoded{0x0080, "\xC2\x80"}, Encoded{0x07FF, "\xDF\xBF"},
                      Encoded{0x0800, "\xE0\xA0\x80"}, Encoded{0xD800, "\xED\xA0\x80"},
                      Encoded{0xFFFF, "\xEF\xBF\xBF"}, Encoded{0x10000, "\xF0\x90\x80\x80"},
                      Encoded{0x1FFFFF, "\xF7\xBF\xBF\xBF"},
                      Encoded{0x200000, "\xF8\x88\x80\x80\x80"},
                      Encoded{0x3FFFFFF, "\xFB\xBF\xBF\xBF\xBF"},
                      Encoded{0x4000000, "\xFC\x84\x80\x80\x80\x80"},
                      Encoded{0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"}));

class EncodeWide : public ::testing::TestWithParam<Decoded> {};

// The range form encodes zero units like any others, while the text form takes only a pointer and
// ends at the first zero, so the two need separate expectations.
TEST_P(EncodeWide, RangeAndTextFormsGiveTheBytesAndATerminator) {
    const Decoded& c = GetParam();
    const char16_t* first = c.units.data();
    const char16_t* last = first + c.units.size();
    EXPECT_EQ(WideToUtf8Length(first, last), c.bytes.size());
    const std::unique_ptr<char[]> out(WideToUtf8(first, last));
    EXPECT_EQ(std::string(out.get(), c.bytes.size()), c.bytes);
    EXPECT_EQ(out[c.bytes.size()], 0);

    // The text forms stop at the first 0 unit.
    const std::u16string text(c.units.c_str());
    // Built from the cut text with the step function, since c.bytes covers the whole range: for A,
    // 0, U+20AC the range gives five bytes and the text form one.
    std::string textBytes;
    for (char16_t u : text) {
        // Three bytes are enough, as no 16-bit unit needs a longer form.
        char b[3];
        textBytes.append(b, EncodeUtf8Char(b, u, false));
    }
    EXPECT_EQ(WideToUtf8Length(c.units.c_str()), textBytes.size());
    const std::unique_ptr<char[]> fromText(WideToUtf8(c.units.c_str()));
    // Reading up to the terminator checks its place as well; the cut text has no zero unit, so no
    // earlier byte can be 0.
    EXPECT_EQ(std::string(fromText.get()), textBytes);
}

// The last case joins the edges of the one-, two- and three-byte forms: five units become 1 + 2 +
// 2 + 3 + 3 = 11 bytes.
INSTANTIATE_TEST_SUITE_P(
    Utf8, EncodeWide,
    ::testing::Values(Decoded{"", u""}, Decoded{"AB", u"AB"}, Decoded{"\xC3\xA9", u"\u00E9"},
                      Decoded{std::string(1, '\0'), std::u16string(1, u'\0')},
                      Decoded{std::string("A\0\xE2\x82\xAC", 5), std::u16string(u"A\0\u20AC", 3)},
                      // A surrogate pair: two three-byte sequences, six bytes.
                      Decoded{"\xED\xA0\xBD\xED\xB8\x80",
                              std::u16string{char16_t(0xD83D), char16_t(0xDE00)}},
                      Decoded{"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF",
                              u"\u007F\u0080\u07FF\u0800\uFFFF"}));

TEST(Utf8, EmptyOrNullRangeEncodesToTerminatorOnly) {
    const char16_t units[] = u"AB";
    EXPECT_EQ(WideToUtf8Length(nullptr, units + 2), 0u);
    EXPECT_EQ(WideToUtf8Length(units, units), 0u);
    // A range whose end lies before its start counts as empty; taking the difference as an
    // unsigned size would give a huge length.
    EXPECT_EQ(WideToUtf8Length(units + 2, units), 0u);
    // The two arrays are read in step: a null start, an empty range and a reversed one.
    const char16_t* firsts[] = {nullptr, units, units + 2};
    const char16_t* lasts[] = {units + 2, units, units};
    for (int i = 0; i < 3; ++i) {
        const std::unique_ptr<char[]> out(WideToUtf8(firsts[i], lasts[i]));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out[0], 0) << i;
    }
}

/// Every 16-bit unit, in ascending order and again in a scrambled order that
/// puts low and high surrogates next to each other both ways round.
std::vector<std::u16string> unitSequences() {
    std::u16string all, scrambled;
    // The counter is wider than a unit, because a 16-bit one would wrap from 0xFFFF to 0 and the
    // loop would not end.
    for (std::uint32_t u = 0; u <= 0xFFFF; ++u)
        all.push_back(static_cast<char16_t>(u));
    std::uint32_t x = 12345;
    for (int i = 0; i < 200000; ++i) {
        // Unsigned arithmetic wraps by definition and the seed is fixed, so each run tests the
        // same units. The upper half of x is taken, as the low bits of such a generator repeat
        // after short periods.
        x = x * 1103515245u + 12345u;
        scrambled.push_back(static_cast<char16_t>(x >> 16));
    }
    return {all, scrambled, std::u16string{char16_t(0xDC00), char16_t(0xD800)}};
}

// The byte count n is passed on to the decoder because the encoded text holds zero bytes, which
// rules out finding its end by a terminator. The trip is exact only if surrogates are neither
// paired nor refused.
TEST(Utf8, EveryUnitSequenceSurvivesEncodingThenDecoding) {
    for (const std::u16string& units : unitSequences()) {
        const char16_t* first = units.data();
        const std::size_t n = WideToUtf8Length(first, first + units.size());
        const std::unique_ptr<char[]> bytes(WideToUtf8(first, first + units.size()));
        ASSERT_EQ(Utf8ToWideLength(bytes.get(), n), units.size());
        const std::unique_ptr<char16_t[]> back(Utf8ToWide(bytes.get(), n));
        // Compared as a bool, so a failure doesn't print strings of many thousands of units.
        EXPECT_TRUE(std::u16string(back.get(), units.size()) == units);
        EXPECT_EQ(back[units.size()], 0);
    }
}

#ifdef KA_TOV_ALLOC_FAULT_INJECTION
// Each case has a block of its own, so one AllocationFailure is destroyed before the next is made.
// Checking fired() ties the exception to the injected failure.
TEST(Utf8, FailedResultAllocationRaisesBadAllocAndLeaksNothing) {
    const char bytes[] = "A\xC3\xA9";
    const char16_t units[] = u"A\u00E9";
    {
        ka::tov::AllocationFailure fail(1);
        EXPECT_THROW(delete[] Utf8ToWide(bytes, 3), std::bad_alloc);
        EXPECT_TRUE(fail.fired());
    }
    {
        ka::tov::AllocationFailure fail(1);
        // Empty input allocates too, for the terminator, so it can fail in the same way.
        EXPECT_THROW(delete[] Utf8ToWide(nullptr, 0), std::bad_alloc);
        EXPECT_TRUE(fail.fired());
    }
    {
        ka::tov::AllocationFailure fail(1);
        EXPECT_THROW(delete[] WideToUtf8(units, units + 2), std::bad_alloc);
        EXPECT_TRUE(fail.fired());
    }
    {
        ka::tov::AllocationFailure fail(1);
        // The text form is tried separately from the range form above, as its allocation must
        // report failure likewise.
        EXPECT_THROW(delete[] WideToUtf8(units), std::bad_alloc);
        EXPECT_TRUE(fail.fired());
    }
}
#endif

} // namespace
