//===- ParsingTest.cpp - vokctl's numbers and module paths ----------------===//

#include "LoaderReport.h"
#include "Numbers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using vokctl::asTargetPaths;
using vokctl::modulePathOf;
using vokctl::parseUnsigned;
using vokctl::parseValue;

// An empty optional marks text that parseValue must refuse, which keeps a refusal distinct from a
// parsed 0.
struct ValueCase {
    // A std::string carries its length, so a case can hold a NUL: the last row is the three bytes
    // '5', NUL, '1', and must be refused rather than read as 5. Its literal is split because "\01"
    // would be one octal escape.
    std::string text;
    std::optional<int32_t> value;
};

// The accepted range runs from INT32_MIN to UINT32_MAX. Values above INT32_MAX keep their 32 bits
// and come out negative, so 4294967295 gives -1, while 4294967296 needs a 33rd bit and is refused.
TEST(Numbers, ValuesAreDecimalOrHexWrittenInFull) {
    const ValueCase cases[] = {
        {"0", 0},
        {"42", 42},
        {"010", 10}, // no octal
        {"08", 8},
        {"0x10", 16},
        {"0XfF", 255},
        {"-1", -1},
        {"+7", 7},
        {"-0x10", -16},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"0xFFFFFFFF", -1},
        {"4294967295", -1},
        {"4294967296", std::nullopt},
        {"-2147483649", std::nullopt},
        {"0x100000000", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"0x", std::nullopt},
        {"1x", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x1g", std::nullopt},
        {"1e3", std::nullopt},
        {"--1", std::nullopt},
        {std::string("5\0"
                     "1",
                     3),
         std::nullopt},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(parseValue(c.text), c.value) << "'" << c.text << "'";
}

struct UnsignedCase {
    std::string text;
    std::optional<uint32_t> value;
};

// Even "+1" is refused here, though parseValue takes "+7".
TEST(Numbers, UnsignedValuesTakeNoSign) {
    const UnsignedCase cases[] = {
        {"0", 0u},
        {"0x10", 16u},
        {"4294967295", UINT32_MAX},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"4294967296", std::nullopt},
        {"", std::nullopt},
        {"0x1g", std::nullopt},
    };
    for (const UnsignedCase& c : cases)
        EXPECT_EQ(parseUnsigned(c.text), c.value) << "'" << c.text << "'";
}

struct PathCase {
    const char* given;
    const char* path;
};

// A slash in the given text makes it a path, which keeps its directory. Only a dot in the last
// component counts as an extension: "/c/other.d/mine" still gains ".out", and "/c/other/" has no
// last component to extend.
TEST(ModulePaths, NamesGoToTheModuleDirectoryAndPathsTakeTheExtensionRule) {
    const PathCase cases[] = {
        {"alpha", "/c/tarva/system/alpha.out"},
        {"alpha.out", "/c/tarva/system/alpha.out"},
        {"vokin.dll", "/c/tarva/system/vokin.dll"},
        {"/c/other/mine", "/c/other/mine.out"},
        {"/c/other/mine.so", "/c/other/mine.so"},
        {"/c/other.d/mine", "/c/other.d/mine.out"},
        {"/c/other/", "/c/other/"},
        {"./build/mine.out", "./build/mine.out"},
        {"build/mine", "build/mine.out"},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(modulePathOf(c.given), c.path) << c.given;
}

struct ReasonCase {
    const char* root; // VOK_TARGET_ROOT, null: unset
    const char* text;
    const char* shown;
};

// The root matches whole components only, so "/r" leaves "/rest/c/x.out" alone, and it is cut at
// each place it occurs in the text. An empty root changes nothing, as if unset.
TEST(LoaderReasons, HostPathsBelowTheRootAreShownAsTargetPaths) {
    const ReasonCase cases[] = {
        {"/r", "/r/c/x.out: cannot open", "/c/x.out: cannot open"},
        {"/r/", "/r/c/x.out: cannot open", "/c/x.out: cannot open"},
        {"/r", "/r/c/x.out: undefined symbol: f (needed by /r/c/y.out)",
         "/c/x.out: undefined symbol: f (needed by /c/y.out)"},
        {"/r", "/rest/c/x.out: cannot open", "/rest/c/x.out: cannot open"},
        {"/r", "libz.so: cannot open", "libz.so: cannot open"},
        {nullptr, "/r/c/x.out: cannot open", "/r/c/x.out: cannot open"},
        {"", "/r/c/x.out: cannot open", "/r/c/x.out: cannot open"},
    };
    const char* saved = std::getenv("VOK_TARGET_ROOT");
    // Copied because setenv and unsetenv may invalidate the pointer getenv returned; afterwards
    // saved is only compared with null.
    std::string old = saved != nullptr ? saved : "";
    for (const ReasonCase& c : cases) {
        if (c.root != nullptr)
            setenv("VOK_TARGET_ROOT", c.root, 1);
        else
            unsetenv("VOK_TARGET_ROOT");
        // EXPECT rather than ASSERT, so a mismatch does not return before the variable is
        // restored.
        EXPECT_EQ(asTargetPaths(c.text), c.shown) << (c.root ? c.root : "(unset)") << " " << c.text;
    }
    // Testing saved rather than old restores a variable that was set but empty as empty, not as
    // unset.
    if (saved != nullptr)
        setenv("VOK_TARGET_ROOT", old.c_str(), 1);
    else
        unsetenv("VOK_TARGET_ROOT");
}

} // namespace
