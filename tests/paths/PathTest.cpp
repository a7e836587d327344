//===- tests/paths/PathTest.cpp - Path arithmetic -------------------------===//

#include "osdep/path.h"
#include "Exception.h"
#include "Memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using ka::tov::AnsiString;
using ka::tov::WideString;
using ka::tov::osdep::Path;

/// The exact units of a wide string (operator== would ignore letter case).
std::u16string units(const WideString& s) {
    return std::u16string(s.begin(), s.end());
}
std::string bytes(const AnsiString& s) {
    return std::string(s.begin(), s.end());
}

/// 8-bit twin of an ASCII wide text.
std::string narrowed(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

WideString wide(const std::u16string& s) {
    return WideString(s.data(), static_cast<WideString::size_type>(s.size()));
}

struct AbsoluteCase {
    const char16_t* path;
    bool absolute;
};

const AbsoluteCase kAbsoluteCases[] = {
    {u"/c/x", true},
    {u"C:/x", true},
    {u"host:/x", true},
    {u":/x", true},
    {u"/", true},
    {u"//", true},
    {u"/a:/b", true},  // the first ":" decides, and "/"
                       // follows it
    {u"a/b:/c", true}, // a ":" after a "/" still decides
    {u"C:x", false},
    {u"C:", false},
    {u":", false},
    {u"x/y", false},
    {u"", false},
    {u"/a:b/c", false}, // starts with "/" but the first ":" is not followed by
                        // "/"
    {u"\\c\\x", false}, // the backslash is no separator
};

TEST(PathIsAbsolute, FirstColonDecidesForEveryForm) {
    for (const AbsoluteCase& c : kAbsoluteCases) {
        SCOPED_TRACE(narrowed(c.path));
        const std::string narrow = narrowed(c.path);
        EXPECT_EQ(Path::isAbsolute(c.path), c.absolute);
        EXPECT_EQ(Path::isAbsolute(narrow.c_str()), c.absolute);
        EXPECT_EQ(Path::isAbsolute(WideString(c.path)), c.absolute);
    }
}

TEST(PathIsAbsolute, NullTextIsNotAbsolute) {
    EXPECT_FALSE(Path::isAbsolute(static_cast<const char16_t*>(nullptr)));
    EXPECT_FALSE(Path::isAbsolute(static_cast<const char*>(nullptr)));
}

TEST(PathIsAbsolute, WideStringIsTestedUpToItsFirstZero) {
    // The text of "C:" 0 "/x" is "C:", which is relative.
    EXPECT_FALSE(Path::isAbsolute(wide(std::u16string(u"C:\0/x", 5))));
    EXPECT_TRUE(Path::isAbsolute(wide(std::u16string(u"/\0:x", 4))));
}

struct JoinCase {
    const char16_t* left;
    const char16_t* right;
    const char16_t* joined;
};

const JoinCase kJoinCases[] = {
    {u"/c/tmp", u"x", u"/c/tmp/x"},
    {u"/c/tmp/", u"x", u"/c/tmp/x"},
    {u"/c//", u"x", u"/c//x"}, // separators already there are kept, none added
    {u"", u"x", u"x"},
    {u"", u"", u""},
    {u"", u"/y", u"/y"},
    {u"/c/tmp", u"/d/y", u"/d/y"},
    {u"/c/tmp", u"C:/y", u"C:/y"},
    {u"/c/tmp", u":/y", u":/y"},
    {u"/c/tmp", u"", u"/c/tmp/"},
    {u"/c/tmp/", u"", u"/c/tmp/"},
    {u"/c/tmp", u"C:y", u"/c/tmp/C:y"}, // a device without "/" is relative
    {u"/c/tmp", u"a/../b", u"/c/tmp/a/../b"},
    {u"C:", u"x", u"C:/x"},
    {u"rel", u"x", u"rel/x"},
};

TEST(PathJoin, AbsoluteOrEmptyLeftSideDecidesElseOneSeparator) {
    for (const JoinCase& c : kJoinCases) {
        SCOPED_TRACE(narrowed(c.left) + " + " + narrowed(c.right));
        EXPECT_EQ(units(Path::join(WideString(c.left), WideString(c.right))), c.joined);
        const AnsiString left(narrowed(c.left).c_str());
        const AnsiString right(narrowed(c.right).c_str());
        EXPECT_EQ(bytes(Path::join(left, right)), narrowed(c.joined));
    }
}

TEST(PathJoin, KeepsZeroUnitsOfBothSides) {
    const std::u16string left(u"/a\0b", 4);
    const std::u16string right(u"c\0d", 3);
    EXPECT_EQ(units(Path::join(wide(left), wide(right))), left + u"/" + right);
}

struct AppendCase {
    const char16_t* path;
    const char16_t* result;
};

TEST(PathAppendSeparator, AddsOneSeparatorUnlessPresent) {
    const AppendCase cases[] = {
        {u"/c/tmp", u"/c/tmp/"}, {u"/c/tmp/", u"/c/tmp/"}, {u"/", u"/"},
        {u"//", u"//"},          {u"C:", u"C:/"},          {u"x", u"x/"},
    };
    for (const AppendCase& c : cases) {
        SCOPED_TRACE(narrowed(c.path));
        WideString path(c.path);
        Path::appendSeparator(path);
        EXPECT_EQ(units(path), c.result);
    }
}

TEST(PathAppendSeparator, EmptyPathRaisesInvalidArgumentAtItsSite) {
    WideString path;
    try {
        Path::appendSeparator(path);
        FAIL() << "no exception";
    } catch (const ka::tov::exception::InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Invalid argument(s)");
        EXPECT_EQ(e.getErrorCode(), static_cast<std::int32_t>(0x8ABC700Fu));
        EXPECT_STREQ(e.getFile(), "osdep/path");
        EXPECT_EQ(e.getLine(), 405);
    }
    EXPECT_TRUE(path.empty());
}

struct SplitCase {
    const char16_t* path;
    const char16_t* result;
};

TEST(PathLastComponent, TextAfterTheLastSeparator) {
    const SplitCase cases[] = {
        {u"/a/b.out", u"b.out"}, {u"b.out", u"b.out"}, {u"/a/", u""}, {u"/", u""}, {u"", u""},
        {u"a//b", u"b"},         {u"C:x", u"C:x"},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(narrowed(c.path));
        EXPECT_EQ(units(Path::lastComponent(WideString(c.path))), c.result);
    }
}

TEST(PathParent, DropsLastComponentAndTheSeparatorsBeforeIt) {
    const SplitCase
        cases[] =
            {
                {u"/a/b", u"/a"},  {u"/a", u"/"},   {u"/", u"/"},
                {u"///", u"///"}, // separators only: the path itself
                {u"", u""},        {u"a", u""},     {u"a/b", u"a"},
                {u"a/b/", u"a/b"}, // a trailing "/" is an empty last component
                {u"/a//b", u"/a"}, {u"//a", u"//"}, {u"C:/a", u"C:"},
                {u"C:/", u"C:"},   {u"C:", u""},
            };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(narrowed(c.path));
        EXPECT_EQ(units(Path::parent(WideString(c.path))), c.result);
    }
}

TEST(PathNormalize, ResolvesDotComponents) {
    const SplitCase cases[] = {
        {u"/a/b/../c", u"/a/c"},
        {u"/a/./b/", u"/a/b/"}, // a trailing separator of the input is kept
        {u"/a/./b", u"/a/b"},
        {u"/a/..", u"/"},
        {u"/a/b/..", u"/a"},
        {u"/a/b/../", u"/a/"},
        {u"/a/b/../..", u"/"},
        {u"/.", u"/"},
        {u"/./", u"/"},
        {u"/a//b/.", u"/a//b"}, // empty components stay
        {u"/a//../b", u"/a/b"}, // an empty component is a component ".." can drop
        {u"/a/b//.", u"/a/b"},  // the added separator goes with the ones before it
        {u"C:/a/..", u"C:"},    // the device name alone
        {u"C:/./a", u"C:/a"},
        {u"host:/a/./b/../c", u"host:/a/c"},
        {u"/a/.b/..c/d.", u"/a/.b/..c/d."}, // dots inside names are plain names
        {u"/a/..../b", u"/a/..../b"},       // so are four dots
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(narrowed(c.path));
        EXPECT_EQ(units(Path::normalize(WideString(c.path))), c.result);
    }
}

TEST(PathNormalize, PathWithoutDotIsReturnedUnchanged) {
    const char16_t* cases[] = {u"/a/b", u"/a//b", u"/a/b/", u"C:/a/", u"/", u"//"};
    for (const char16_t* path : cases) {
        SCOPED_TRACE(narrowed(path));
        EXPECT_EQ(units(Path::normalize(WideString(path))), path);
    }
}

TEST(PathNormalize, ImpossibleResolutionGivesEmptyString) {
    const char16_t* cases[] = {
        u"/..",        // climbs above the root
        u"/../a",      // ... also when names follow
        u"/a/../../b", // ... also further down
        u"C:/x/../..", // ... or above the device
        u"/a/.../b",   // "..." ends the walk
        u"/a/b/...",   // ... wherever it stands
        u"/.../..",    // ... even before a ".." could cancel it
        u"a/../b",     // relative
        u"./a",        // relative
        u"",           // relative
        u"C:./x",      // device without "/" is relative
        u"/a:b/./c",   // the first ":" makes it relative
    };
    for (const char16_t* path : cases) {
        SCOPED_TRACE(narrowed(path));
        EXPECT_EQ(units(Path::normalize(WideString(path))), u"");
    }
}

TEST(PathNormalize, KeepsZeroUnitsInsideComponents) {
    const std::u16string path(u"/a\0b/./c", 8);
    EXPECT_EQ(units(Path::normalize(wide(path))), std::u16string(u"/a\0b/c", 6));
}

#ifdef KA_TOV_ALLOC_FAULT_INJECTION
// Each allocation in turn fails: the operation either raises bad_alloc,
// leaving nothing behind (the leak checker watches), or gives the result.
template <class Operation>
void expectAllOrNothingUnderAllocationFailure(Operation operation, const std::u16string& expected) {
    std::uint32_t failed = 0;
    for (std::uint32_t nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        ka::tov::AllocationFailure failure(nth);
        try {
            const WideString result = operation();
            EXPECT_EQ(units(result), expected);
        } catch (const std::bad_alloc&) {
            EXPECT_TRUE(failure.fired());
        }
        if (!failure.fired())
            break;
        ++failed;
    }
    EXPECT_GT(failed, 0u) << "no allocation was made to fail";
}

TEST(PathAllocationFailure, OperationsRaiseBadAllocAndLeakNothing) {
    const WideString path(u"/a/./b/../c");
    expectAllOrNothingUnderAllocationFailure([&] { return Path::normalize(path); }, u"/a/c");
    expectAllOrNothingUnderAllocationFailure([&] { return Path::join(path, WideString(u"x")); },
                                             u"/a/./b/../c/x");
    expectAllOrNothingUnderAllocationFailure([&] { return Path::parent(path); }, u"/a/./b/..");
    expectAllOrNothingUnderAllocationFailure([&] { return Path::lastComponent(path); }, u"c");
}
#endif

TEST(PathTextHelpers, LengthCopyAndSeparator) {
    const char16_t wideText[] = {u'a', 0xFFFF, u'/', 0};
    EXPECT_EQ(Path::textLength(wideText), 3u);
    EXPECT_EQ(Path::textLength(u""), 0u);
    EXPECT_EQ(Path::textLength("a\xFF/"), 3u);
    EXPECT_EQ(Path::textLength(""), 0u);

    // The terminator is copied and nothing after it is touched.
    char16_t wideCopy[6] = {u'X', u'X', u'X', u'X', u'X', u'X'};
    Path::copyText(wideCopy, wideText);
    EXPECT_EQ(std::u16string(wideCopy, 6), std::u16string(u"a\uFFFF/\0XX", 6));
    char narrowCopy[6] = {'X', 'X', 'X', 'X', 'X', 'X'};
    Path::copyText(narrowCopy, "a\xFF/");
    EXPECT_EQ(std::string(narrowCopy, 6), std::string("a\xFF/\0XX", 6));

    char16_t separator = u'x';
    Path::separator(separator);
    EXPECT_EQ(separator, u'/');
}

TEST(PathTextHelpers, IsLetterFollowsIsalphaForBytesOnly) {
    const struct {
        char16_t c;
        bool letter;
    } cases[] = {
        {u'a', true},    {u'Z', true},    {u'0', false},   {u'/', false},
        {u':', false},   {u'\0', false},  {0x0141, false}, // above a byte: never a letter
        {0x0161, false}, {0xFF41, false},                  // ... even where isalpha(c & 0xFF) is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.c));
        EXPECT_EQ(Path::isLetter(c.c), c.letter);
        if (c.c <= 0xFF) {
            EXPECT_EQ(Path::isLetter(static_cast<char>(c.c)), c.letter);
        }
    }
}

} // namespace
