// Narrow/wide conversion functions and the converting members of the string.
#include "Exception.h"
#include "Memory.h"
#include "StringBase.h"
#include "osdep/AnsiToWide.h"
#include "osdep/WideToAnsi.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace ka::tov;
using ka::tov::osdep::AnsiToWide;
using ka::tov::osdep::WideToAnsi;

namespace {

// Widens each UTF-16 unit to a plain number, so a result compares with a list such as {0x41,
// 0xE9}. The range is half open: zeros inside it are kept and the terminator at last is left out.
std::vector<unsigned> units(const char16_t* first, const char16_t* last) {
    return std::vector<unsigned>(first, last);
}
// Goes through unsigned char because plain char may be signed: the byte 0xE9 would otherwise widen
// to 0xFFFFFFE9 and never equal the expected 0xE9.
std::vector<unsigned> bytes(const char* first, const char* last) {
    std::vector<unsigned> out;
    for (const char* p = first; p != last; ++p)
        out.push_back(static_cast<unsigned char>(*p));
    return out;
}
// Walks the string's own range rather than its C text, so a zero in the middle stays in the list.
// The unsigned type of the same width keeps a char of 0xE9 from being sign-extended, and the same
// code serves narrow and wide strings.
template <class S>
std::vector<unsigned> valueOf(const S& s) {
    std::vector<unsigned> out;
    for (auto c : s)
        out.push_back(static_cast<std::make_unsigned_t<typename S::value_type>>(c));
    return out;
}

TEST(NarrowWideConversion, MapsEveryByteToTheUnitOfTheSameValue) {
    // The input is a std::string because its length is stored: the case built with a count of 3
    // keeps the zero between a and b, which must come out as a unit of value 0.
    struct Case {
        std::string in;
        std::vector<unsigned> out;
    };
    const Case cases[] = {
        {"", {}},
        {"\x41\xE9\xFF", {0x41, 0xE9, 0xFF}},
        {std::string("a\0b", 3), {0x61, 0, 0x62}},
        {"\x80\x7F", {0x80, 0x7F}},
    };
    for (const Case& c : cases) {
        // Both locale names must give identical results, so each input runs under each of them.
        for (const char* locale : {"", "US-ASCII"}) {
            char16_t* begin = nullptr;
            char16_t* end = nullptr;
            AnsiToWide(c.in.data(), c.in.data() + c.in.size(), locale, begin, end);
            // The caller owns the array behind begin. Taking it before the checks releases it
            // whatever they find; end points into the same block and must not be released itself.
            std::unique_ptr<char16_t[]> release(begin);
            EXPECT_EQ(units(begin, end), c.out) << "locale '" << locale << "'";
            // The terminator lies just past the counted range, so the buffer holds one unit more
            // than the text. Even the empty input must therefore give a readable block.
            EXPECT_EQ(*end, 0) << "terminated";
        }
    }
}

// The limit lies between 0xFF, which keeps its value, and 0x0100, which becomes 0x3F, the question
// mark. One unit gives one byte, so the four units 0041 00E9 0100 20AC give the four bytes 41 E9
// 3F 3F.
TEST(NarrowWideConversion, MapsUnitsAboveFFToQuestionMarks) {
    struct Case {
        std::u16string in;
        std::vector<unsigned> out;
    };
    const Case cases[] = {
        {u"", {}},
        {u"\u0041\u00E9\u0100\u20AC", {0x41, 0xE9, 0x3F, 0x3F}},
        {std::u16string(u"a\0\uFFFF", 3), {0x61, 0, 0x3F}},
        {u"\u0080\u00FF", {0x80, 0xFF}},
    };
    for (const Case& c : cases) {
        for (const char* locale : {"", "US-ASCII"}) {
            char* begin = nullptr;
            char* end = nullptr;
            WideToAnsi(c.in.data(), c.in.data() + c.in.size(), locale, begin, end);
            std::unique_ptr<char[]> release(begin);
            EXPECT_EQ(bytes(begin, end), c.out) << "locale '" << locale << "'";
            EXPECT_EQ(*end, 0) << "terminated";
        }
    }
}

TEST(NarrowWideConversion, NullWideStartGivesTheEmptyText) {
    const char16_t other[] = u"abc";
    char* begin = nullptr;
    char* end = nullptr;
    // Only the start is null; the end is a real address, that of the terminator of abc. The
    // distance between the two means nothing, so the null start alone has to decide that the text
    // is empty.
    WideToAnsi(nullptr, other + 3, "", begin, end);
    std::unique_ptr<char[]> release(begin);
    EXPECT_EQ(begin, end);
    EXPECT_EQ(*begin, 0);
}

// The text forms read a null pointer as the empty text, as the string's
// constructors from text do; the locale is still checked.
TEST(NarrowWideConversion, TextFormsTakeANullPointerAsTheEmptyText) {
    for (const char* locale : {"", "US-ASCII"}) {
        SCOPED_TRACE(locale);
        std::unique_ptr<char[]> narrow(WideToAnsi(static_cast<const char16_t*>(nullptr), locale));
        ASSERT_NE(narrow.get(), nullptr);
        EXPECT_EQ(narrow[0], 0);
        // A limit of 100 would allow reading, so these lengths show that the null pointer is
        // recognised before any unit is fetched, not merely skipped because the limit is 0.
        for (std::int32_t maxLength : {0, 1, 100}) {
            std::unique_ptr<char16_t[]> w(AnsiToWide(nullptr, maxLength, locale));
            ASSERT_NE(w.get(), nullptr);
            EXPECT_EQ(w[0], 0);
        }
    }
    EXPECT_THROW(WideToAnsi(static_cast<const char16_t*>(nullptr), "C"), exception::InvalidLocale);
    EXPECT_THROW(AnsiToWide(nullptr, 4, "C"), exception::InvalidLocale);
}

// Names are compared exactly: a change of case or a trailing space is enough for a refusal. A
// refusal must also identify the converter it came from and leave the caller's pointers as they
// were.
TEST(NarrowWideConversion, OnlyTheTwoLocaleNamesAreAccepted) {
    const char text[] = "ab";
    const char16_t wide[] = u"ab";
    struct Case {
        const char* locale;
        bool accepted;
    };
    const Case cases[] = {{"", true},       {"US-ASCII", true}, {"us-ascii", false},
                          {"UTF-8", false}, {"POSIX", false},   {"US-ASCII ", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // With length 0 there is nothing to convert, yet a bad name must still be refused: a
        // shortcut for empty ranges may not come before the locale check.
        for (std::size_t length : {std::size_t(0), std::size_t(2)}) {
            char16_t* wb = nullptr;
            char16_t* we = nullptr;
            char* nb = nullptr;
            char* ne = nullptr;
            // Wrapping both calls in one function type lets a single loop check them. The order
            // matters: calls[i] is expected to report sources[i]. The lambdas write through
            // references into the four pointers above.
            const std::function<void()> calls[] = {
                [&] { AnsiToWide(text, text + length, c.locale, wb, we); },
                [&] { WideToAnsi(wide, wide + length, c.locale, nb, ne); },
            };
            const char* sources[] = {"osdep/AnsiToWide", "osdep/WideToAnsi"};
            for (int i = 0; i != 2; ++i) {
                if (c.accepted) {
                    EXPECT_NO_THROW(calls[i]());
                    continue;
                }
                try {
                    calls[i]();
                    // Reached only when the call returns normally, which for a refused name is the
                    // failure.
                    ADD_FAILURE() << "accepted";
                } catch (const exception::InvalidLocale& e) {
                    EXPECT_STREQ(e.getFile(), sources[i]);
                    // Both converters must report the same line, 50, so changing the recorded
                    // number in either one fails here.
                    EXPECT_EQ(e.getLine(), 50);
                    // The constant does not fit a signed 32-bit integer. The cast keeps its bits,
                    // so the value compared is -1967362012.
                    EXPECT_EQ(e.getErrorCode(), static_cast<std::int32_t>(0x8ABC7024u));
                }
            }
            if (!c.accepted) {
                // The pointers started as null, so a converter that stored anything before
                // refusing the name would show up here.
                EXPECT_EQ(wb, nullptr) << "outputs untouched";
                EXPECT_EQ(we, nullptr);
                EXPECT_EQ(nb, nullptr);
                EXPECT_EQ(ne, nullptr);
            }
            // After an accepted name these are the two arrays the calls handed over; after a
            // refusal they are null, for which delete[] does nothing.
            delete[] wb;
            delete[] nb;
        }
    }
}

// These overloads return the array alone, without an end pointer, so the result is measured up to
// its terminator. For bounded text, whichever comes first ends the reading: the limit (abcdef with
// 3 gives abc) or the zero (ab with 10 gives ab). A limit of -1 acts like 0.
TEST(NarrowWideConversion, ShortFormsConvertTheSameRanges) {
    struct Case {
        const char* text;
        std::int32_t maxLength;
        std::u16string expected;
    };
    // The bounded text form reads no further than maxLength.
    const char unterminated[3] = {'x', 'y', 'z'};
    const Case cases[] = {
        {"abcdef", 3, u"abc"}, {"ab", 10, u"ab"},         {"abc", 0, u""},
        {"abc", -1, u""},      {unterminated, 3, u"xyz"}, {"a\0b", 3, u"a"},
    };
    for (const Case& c : cases) {
        // The trace shows the limit and not the text: printing the unterminated case as text would
        // run past its three bytes.
        SCOPED_TRACE(::testing::Message() << "maxLength " << c.maxLength);
        std::unique_ptr<char16_t[]> w(AnsiToWide(c.text, c.maxLength, ""));
        EXPECT_TRUE(std::u16string(w.get()) == c.expected);
    }
    const char range[] = "q\xE9";
    // The range form takes its end from the second pointer, here just after the byte E9, which
    // becomes the unit 00E9.
    std::unique_ptr<char16_t[]> w(AnsiToWide(range, range + 2, "US-ASCII"));
    EXPECT_TRUE(std::u16string(w.get()) == u"q\u00e9");
    std::unique_ptr<char[]> n1(WideToAnsi(u"q\u0101", "US-ASCII"));
    EXPECT_STREQ(n1.get(), "q?");
    const char16_t wide[] = u"xyz";
    // The end pointer cuts the text before z, so the result must be xy although the source goes on
    // to its terminator.
    std::unique_ptr<char[]> n2(WideToAnsi(wide, wide + 2, ""));
    EXPECT_STREQ(n2.get(), "xy");
}

#ifdef KA_TOV_ALLOC_FAULT_INJECTION
TEST(NarrowWideConversion, FailedBufferAllocationRaisesAndLeavesOutputs) {
    const char text[] = "ab";
    char16_t* wb = nullptr;
    char16_t* we = nullptr;
    char* nb = nullptr;
    char* ne = nullptr;
    // One object covers both calls below, and both must throw, so the failing may not stop after
    // the first allocation. The pointers stay null, which leaves nothing to release.
    AllocationFailure fail(1, AllocationFailure::kEvery);
    EXPECT_THROW(AnsiToWide(text, text + 2, "", wb, we), std::bad_alloc);
    EXPECT_THROW(WideToAnsi(u"ab", u"ab" + 2, "", nb, ne), std::bad_alloc);
    EXPECT_EQ(wb, nullptr);
    EXPECT_EQ(we, nullptr);
    EXPECT_EQ(nb, nullptr);
    EXPECT_EQ(ne, nullptr);
}
#endif

// Exact storage means that capacity equals length, with the terminator not counted, whichever
// constructor built the string. Null text, empty text, an empty range and a null pointer with
// count 0 must all give length 0 and capacity 0.
TEST(ConvertingConstruction, WideStringsFromNarrowSourcesHoldExactStorage) {
    const char bytes2[] = {'\x41', '\xE9'};
    // The same three bytes give two results: read as text they end at the zero and give 61, while
    // with a count of 3 they give 61 00 62.
    const char nulMiddle[] = {'a', '\0', 'b'};
    struct Case {
        const char* name;
        std::function<WideString()> build;
        std::vector<unsigned> expected;
    };
    const std::vector<Case> cases = {
        {"null text", [] { return WideString(static_cast<const char*>(nullptr)); }, {}},
        {"empty text", [] { return WideString(""); }, {}},
        {"empty range", [&] { return WideString(bytes2, bytes2); }, {}},
        {"count 0, null pointer",
         [] { return WideString(static_cast<const char*>(nullptr), 0u); },
         {}},
        {"bytes 41 E9", [&] { return WideString(bytes2, 2u); }, {0x41, 0xE9}},
        {"range", [&] { return WideString(bytes2, bytes2 + 2); }, {0x41, 0xE9}},
        {"text", [] { return WideString("\xE9t\xE9"); }, {0xE9, 0x74, 0xE9}},
        {"AnsiString with a 0 inside",
         [&] { return WideString(AnsiString(nulMiddle, 3u)); },
         {0x61, 0, 0x62}},
        {"AsciiString", [&] { return WideString(AsciiString("\xFF")); }, {0xFF}},
        {"same bytes as text stop at the 0", [&] { return WideString(nulMiddle); }, {0x61}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Construction is delayed until here so that a failure inside it is reported under the
        // name of its case.
        const WideString s = c.build();
        EXPECT_EQ(valueOf(s), c.expected);
        EXPECT_EQ(s.capacity(), s.length());
        EXPECT_EQ(s.c_str()[s.length()], 0);
    }
}

// The fixture holds nothing; it only carries the type parameter, so every case runs once for
// AnsiString and once for AsciiString.
template <class N>
class NarrowFromWide : public ::testing::Test {};
using NarrowTypes = ::testing::Types<AnsiString, AsciiString>;
TYPED_TEST_SUITE(NarrowFromWide, NarrowTypes);

TYPED_TEST(NarrowFromWide, NarrowStringsFromWideSourcesHoldExactStorage) {
    using N = TypeParam;
    // There is no terminator, so only forms with a count or an end may read this array. Starting
    // at units3 + 2 with count 1 picks out FC alone.
    const char16_t units3[] = {0x0041, 0x0100, 0x00FC};
    const char16_t nulMiddle[] = {u'a', 0, u'b'};
    struct Case {
        const char* name;
        std::function<N()> build;
        std::vector<unsigned> expected;
    };
    const std::vector<Case> cases = {
        {"null text", [] { return N(static_cast<const char16_t*>(nullptr)); }, {}},
        {"empty text", [] { return N(u""); }, {}},
        {"wide string 0041 0100 00FC",
         [&] { return N(WideString(units3, 3u)); },
         {0x41, 0x3F, 0xFC}},
        {"range", [&] { return N(units3, units3 + 2); }, {0x41, 0x3F}},
        {"pointer and count", [&] { return N(units3 + 2, 1u); }, {0xFC}},
        {"wide string with a 0 inside",
         [&] { return N(WideString(nulMiddle, 3u)); },
         {0x61, 0, 0x62}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const N s = c.build();
        EXPECT_EQ(valueOf(s), c.expected);
        EXPECT_EQ(s.capacity(), s.length());
        EXPECT_EQ(s.c_str()[s.length()], 0);
    }
}

TEST(ConvertingConstruction, AssignmentReplacesStorageWithExactStorage) {
    // Starts with storage for at least 40 units. An assignment that reused it would keep that
    // capacity and fail the check for 3 below.
    WideString w(40u, u'x');
    w = "abc";
    EXPECT_EQ(valueOf(w), (std::vector<unsigned>{0x61, 0x62, 0x63}));
    EXPECT_EQ(w.capacity(), 3u) << "a shorter text still gets exact storage";
    w = static_cast<const char*>(nullptr);
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(w.capacity(), 0u);

    AsciiString a("0123456789");
    // The new text has two units where the old had ten characters: 00E9 fits a byte and stays,
    // 4E2D does not and becomes 3F. The assignment must return the string itself, not a copy.
    AsciiString& result = (a = u"\u00e9\u4e2d");
    EXPECT_EQ(&result, &a);
    EXPECT_EQ(valueOf(a), (std::vector<unsigned>{0xE9, 0x3F}));
    EXPECT_EQ(a.capacity(), 2u);
}

} // namespace
