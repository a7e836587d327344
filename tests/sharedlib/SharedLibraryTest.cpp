//===- tests/sharedlib/SharedLibraryTest.cpp - Modules through the host loader -===//
//
// The host loader maps target paths into SHAREDLIB_ROOT, whose
// /c/tarva/system holds vokin.out (value 1), beta.out (value 2), vokin.dll
// (value 3) and sub/.out (value 4). Each exports sharedlibFixtureValue and a
// function of its own.
//===----------------------------------------------------------------------===//

#include "osdep/SharedLibrary.h"
#include "osdep/OSException.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using ka::tov::AnsiString;
using ka::tov::WideString;
using ka::tov::osdep::OwnSymbol;
using ka::tov::osdep::PosixError;
using ka::tov::osdep::SharedLibrary;

using FixtureFunction = int (*)();

class SharedLibraryOnHost : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::setenv("VOK_TARGET_ROOT", SHAREDLIB_ROOT, 1), 0); }

    /// The value answered by the fixture function symbol as the symbol table
    /// resolves it now, or 0 when no loaded module defines it.
    static int call(const char* symbol) {
        const SharedLibrary lookup;
        void* value = lookup.getFunctionPointer(AnsiString(symbol), /*quiet=*/true);
        return value == nullptr ? 0 : reinterpret_cast<FixtureFunction>(value)();
    }
};

TEST_F(SharedLibraryOnHost, OutIsAddedOnlyToALastComponentWithoutDot) {
    const struct {
        const char16_t* path;
        int value; // of the module loaded, 0 for none
    } cases[] = {
        {u"/c/tarva/system/vokin", 1},
        {u"/c/tarva/system/vokin.out", 1},
        {u"/c/tarva/system/beta", 2},
        {u"/c/tarva/system/vokin.dll", 3}, // there is no vokin.dll.out
        {u"/c/tarva/system/sub/", 0},      // sub/.out is not tried
        {u"/c/tarva/system/missing", 0},   // refused without raising
        {u"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(AnsiString(WideString(c.path)).c_str());
        SharedLibrary library(WideString(c.path), /*unloadOnDestroy=*/true, /*option=*/false);
        ASSERT_EQ(library.isLoaded(), c.value != 0);
        EXPECT_EQ(library.getHandle() != 0, c.value != 0);
        if (c.value != 0) {
            EXPECT_EQ(call("sharedlibFixtureValue"), c.value);
        }
        EXPECT_EQ(call("sharedlibFixtureDecoy"), 0);
    }
    // Every module of the table went with its object.
    EXPECT_EQ(call("sharedlibFixtureValue"), 0);
}

TEST_F(SharedLibraryOnHost, FunctionLookupSearchesEveryLoadedModuleNewestFirst) {
    SharedLibrary vokin(WideString(u"/c/tarva/system/vokin"), true, false);
    ASSERT_TRUE(vokin.isLoaded());
    {
        SharedLibrary beta(WideString(u"/c/tarva/system/beta"), true, false);
        ASSERT_TRUE(beta.isLoaded());
        EXPECT_NE(beta.getHandle(), vokin.getHandle());

        // vokin's object finds beta's own function and, for the name both
        // export, the newer module's.
        void* betaOwn = vokin.getFunctionPointer(AnsiString("sharedlibFixtureBeta"), false);
        ASSERT_NE(betaOwn, nullptr);
        EXPECT_EQ(reinterpret_cast<FixtureFunction>(betaOwn)(), 2);
        void* shared = vokin.getFunctionPointer(AnsiString("sharedlibFixtureValue"), false);
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(reinterpret_cast<FixtureFunction>(shared)(), 2);

        // The wide name resolves to the same symbol.
        EXPECT_EQ(vokin.getFunctionPointer(WideString(u"sharedlibFixtureBeta"), false), betaOwn);
    }
    // With beta unloaded the shared name is vokin's again.
    EXPECT_EQ(call("sharedlibFixtureValue"), 1);
    EXPECT_EQ(call("sharedlibFixtureBeta"), 0);
}

TEST_F(SharedLibraryOnHost, OwnSymbolsAreOnlyThoseTheLoadBroughtIn) {
    // vokin.out (value 1) is loaded first; then beta.out (value 2), which
    // defines sharedlibFixtureValue too but not sharedlibFixtureVokin.
    SharedLibrary vokin(WideString(u"/c/tarva/system/vokin"), true, false);
    ASSERT_TRUE(vokin.isLoaded());
    const struct {
        const char* name;
        int value; // what the module's own function answers, 0 for none
    } cases[] = {
        {"sharedlibFixtureValue", 2}, // both define it: beta's own
        {"sharedlibFixtureBeta", 2},  // beta's alone
        {"sharedlibFixtureVokin", 0}, // only the older module's
        {"sharedlibNoSuchFunction", 0},
    };
    OwnSymbol symbols[4];
    for (std::size_t i = 0; i < 4; ++i)
        symbols[i] = OwnSymbol{cases[i].name, &symbols[i], nullptr, false};
    SharedLibrary beta(WideString(u"/c/tarva/system/beta"), true, false, symbols, 4);
    ASSERT_TRUE(beta.isLoaded());
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].name);
        if (cases[i].value == 0) {
            EXPECT_EQ(symbols[i].value, nullptr);
        } else {
            ASSERT_NE(symbols[i].value, nullptr);
            EXPECT_EQ(reinterpret_cast<FixtureFunction>(symbols[i].value)(), cases[i].value);
        }
    }

    // The same file loaded again brings no symbol of its own that the table
    // did not already answer, and a module that is not loaded has none.
    OwnSymbol again = {"sharedlibFixtureVokin", &again, nullptr, false};
    SharedLibrary second(WideString(u"/c/tarva/system/vokin"), true, false, &again, 1);
    ASSERT_TRUE(second.isLoaded());
    EXPECT_EQ(again.value, nullptr);
    OwnSymbol missing = {"sharedlibFixtureValue", &missing, nullptr, false};
    SharedLibrary none(WideString(u"/c/tarva/system/missing"), true, false, &missing, 1);
    EXPECT_FALSE(none.isLoaded());
    EXPECT_EQ(missing.value, nullptr);
}

TEST_F(SharedLibraryOnHost, MissingFunctionIsNullWhenQuietElsePosixErrorCodeZero) {
    SharedLibrary vokin(WideString(u"/c/tarva/system/vokin"), true, false);
    ASSERT_TRUE(vokin.isLoaded());
    EXPECT_EQ(vokin.getFunctionPointer(AnsiString("sharedlibNoSuchFunction"), true), nullptr);
    EXPECT_EQ(vokin.getFunctionPointer(WideString(u"sharedlibNoSuchFunction"), true), nullptr);
    for (int wide = 0; wide < 2; ++wide) {
        try {
            if (wide)
                vokin.getFunctionPointer(WideString(u"sharedlibNoSuchFunction"), false);
            else
                vokin.getFunctionPointer(AnsiString("sharedlibNoSuchFunction"), false);
            ADD_FAILURE() << "no exception, wide " << wide;
        } catch (const PosixError& e) {
            EXPECT_STREQ(e.what(), "SharedLibrary::getFunctionPointer failed");
            EXPECT_EQ(e.whatcode(), 0);
            EXPECT_EQ(e.getErrorCode(), 0);
            EXPECT_EQ(e.getLine(), 0);
            EXPECT_EQ(e.getFile(), nullptr);
        }
    }
}

TEST_F(SharedLibraryOnHost, DestructionUnloadsUnlessUnloadOnDestroyIsClear) {
    {
        SharedLibrary library(WideString(u"/c/tarva/system/vokin"), /*unloadOnDestroy=*/true,
                              false);
        ASSERT_TRUE(library.isLoaded());
        ASSERT_EQ(call("sharedlibFixtureVokin"), 1);
    }
    EXPECT_EQ(call("sharedlibFixtureVokin"), 0);
    {
        SharedLibrary library(WideString(u"/c/tarva/system/beta"), /*unloadOnDestroy=*/false,
                              false);
        ASSERT_TRUE(library.isLoaded());
        library.unload(); // does nothing either
        EXPECT_TRUE(library.isLoaded());
    }
    EXPECT_EQ(call("sharedlibFixtureBeta"), 2);
}

TEST_F(SharedLibraryOnHost, ExplicitUnloadReturnsToUnloaded) {
    SharedLibrary library(WideString(u"/c/tarva/system/vokin"), true, false);
    ASSERT_TRUE(library.isLoaded());
    library.unload();
    EXPECT_FALSE(library.isLoaded());
    EXPECT_EQ(library.getHandle(), 0);
    EXPECT_EQ(call("sharedlibFixtureVokin"), 0);
    library.unload(); // nothing left to unload
    EXPECT_FALSE(library.isLoaded());
}

TEST_F(SharedLibraryOnHost, CopyLoadsThePathAgainAndKeepsTheModuleAfterTheOriginalGoes) {
    SharedLibrary* original = new SharedLibrary(WideString(u"/c/tarva/system/vokin"), true, false);
    ASSERT_TRUE(original->isLoaded());
    SharedLibrary copy(*original);
    ASSERT_TRUE(copy.isLoaded());
    EXPECT_NE(copy.getHandle(), original->getHandle());
    delete original;
    EXPECT_EQ(call("sharedlibFixtureVokin"), 1);
    copy.unload();
    EXPECT_EQ(call("sharedlibFixtureVokin"), 0);
}

TEST_F(SharedLibraryOnHost, AssignmentReplacesTheModule) {
    SharedLibrary target(WideString(u"/c/tarva/system/beta"), true, false);
    const SharedLibrary source(WideString(u"/c/tarva/system/vokin"), true, false);
    ASSERT_TRUE(target.isLoaded());
    target = source;
    EXPECT_TRUE(target.isLoaded());
    EXPECT_NE(target.getHandle(), source.getHandle());
    EXPECT_EQ(call("sharedlibFixtureBeta"), 0); // the old module went
    EXPECT_EQ(call("sharedlibFixtureVokin"), 1);
}

TEST_F(SharedLibraryOnHost, DeprecatedConstructorLoadsTheNarrowPathAsGiven) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const SharedLibrary withoutExtension(AnsiString("/c/tarva/system/vokin"), true, false);
    const SharedLibrary withExtension(AnsiString("/c/tarva/system/vokin.out"), true, false);
#pragma GCC diagnostic pop
    EXPECT_FALSE(withoutExtension.isLoaded()); // no ".out" is added
    ASSERT_TRUE(withExtension.isLoaded());
    EXPECT_EQ(call("sharedlibFixtureVokin"), 1);
    // The object keeps no path, so its copy has nothing to load.
    const SharedLibrary copy(withExtension);
    EXPECT_FALSE(copy.isLoaded());
}

} // namespace
