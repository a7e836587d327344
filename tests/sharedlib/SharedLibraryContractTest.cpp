//===- tests/sharedlib/SharedLibraryContractTest.cpp - Calls to the loader ===//
//
// This process does not link the loader module. Each case puts the stand-in
// modules it needs into the system symbol table (newest first, as the loader
// would), so it sees exactly what SharedLibrary hands to the loader
// functions, and what it does when they are missing or null.
//===----------------------------------------------------------------------===//

#include "FakeLoader.h"

#include "osdep/OSException.h"
#include "osdep/SharedLibrary.h"

#include <vxHostKernel.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <dlfcn.h>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using ka::tov::AnsiString;
using ka::tov::WideString;
using ka::tov::exception::Exception;
using ka::tov::osdep::OSException;
using ka::tov::osdep::PosixError;
using ka::tov::osdep::SharedLibrary;

// Owned through base pointers and destroyed polymorphically; the handle is
// the loader's 32-bit value.
static_assert(std::has_virtual_destructor<SharedLibrary>::value, "polymorphic destruction");
static_assert(std::is_same<decltype(SharedLibrary().getHandle()), std::int32_t>::value,
              "32-bit handle");

const char kLoadMissing[] = "SharedLibrary::load got error loading library loader symbol";
const char kLoadNull[] = "SharedLibrary::load loaded symbol OK but value was NULL";
const char kDeprecatedMissing[] =
    "SharedLibrary deprecated c'tor got error loading library loader symbol";
const char kDeprecatedNull[] = "SharedLibrary deprecated c'tor loaded symbol OK but value was NULL";
const char kUnloadMissing[] = "SharedLibrary::unload got error loading library unloader symbol";
const char kUnloadNull[] = "SharedLibrary::unload loaded symbol OK but value was NULL";

/// A PosixError as the loader code raises it: the given message, no
/// error number, no location.
void expectLoaderError(const PosixError& e, const char* message) {
    EXPECT_STREQ(e.what(), message);
    EXPECT_EQ(e.whatcode(), 0);
    EXPECT_EQ(e.getErrorCode(), 0);
    EXPECT_EQ(e.getLine(), 0);
    EXPECT_EQ(e.getFile(), nullptr);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
SharedLibrary deprecated(const char* path, bool unloadOnDestroy = true) {
    return SharedLibrary(AnsiString(path), unloadOnDestroy, false);
}
#pragma GCC diagnostic pop

class LoaderContract : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto it = m_Modules.rbegin(); it != m_Modules.rend(); ++it) {
            EXPECT_EQ(vxSymTblRemoveModule(*it), OK);
            dlclose(*it);
        }
    }

    /// Opens a stand-in module and adds it to the symbol table.
    void* install(const char* file) {
        const std::string path = std::string(SHAREDLIB_FAKE_DIR) + "/" + file;
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(module, nullptr) << dlerror();
        if (module == nullptr)
            return nullptr;
        EXPECT_EQ(vxSymTblAddModule(module, 0), OK);
        m_Modules.push_back(module);
        return module;
    }

    /// Installs a recording loader and returns its log.
    FakeLoaderLog& installFake(const char* file = "fakeloader.so") {
        void* module = install(file);
        auto get = module == nullptr
                       ? nullptr
                       : reinterpret_cast<FakeLoaderLog* (*)()>(dlsym(module, "fakeLoaderLog"));
        if (get == nullptr) {
            ADD_FAILURE() << "fake loader has no log";
            static FakeLoaderLog none;
            return none;
        }
        return *get();
    }

private:
    std::vector<void*> m_Modules;
};

TEST_F(LoaderContract, WithoutLoaderModuleLoadingRaisesPosixErrorCodeZero) {
    try {
        SharedLibrary library(WideString(u"/c/tarva/system/vokin"), true, false);
        FAIL() << "no exception";
    } catch (const PosixError& e) {
        expectLoaderError(e, kLoadMissing);
    }
    try {
        deprecated("/c/tarva/system/vokin.out");
        FAIL() << "no exception";
    } catch (const PosixError& e) {
        expectLoaderError(e, kDeprecatedMissing);
    }
    // A handler for a base class receives it, with the mapped code.
    try {
        SharedLibrary library(WideString(u"/x"), true, false);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_NE(dynamic_cast<const OSException*>(&e), nullptr);
        EXPECT_EQ(e.getErrorCode(), 0);
    }
}

TEST_F(LoaderContract, EmptyPathNeedsNoLoader) {
    const SharedLibrary regular(WideString(), true, false);
    EXPECT_FALSE(regular.isLoaded());
    const SharedLibrary narrow = deprecated("");
    EXPECT_FALSE(narrow.isLoaded());
    const SharedLibrary byDefault;
    EXPECT_FALSE(byDefault.isLoaded());
    EXPECT_EQ(byDefault.getHandle(), 0);
    const SharedLibrary copy(byDefault);
    EXPECT_FALSE(copy.isLoaded());
}

TEST_F(LoaderContract, NullLoaderValueRaisesItsOwnMessage) {
    install("nullloader.so");
    try {
        SharedLibrary library(WideString(u"/c/tarva/system/vokin"), true, false);
        FAIL() << "no exception";
    } catch (const PosixError& e) {
        expectLoaderError(e, kLoadNull);
    }
    try {
        deprecated("/c/tarva/system/vokin.out");
        FAIL() << "no exception";
    } catch (const PosixError& e) {
        expectLoaderError(e, kDeprecatedNull);
    }
}

TEST_F(LoaderContract, LoaderReceivesThePathAfterTheOutRuleAndZero) {
    const struct {
        const char16_t* path;
        const char* loaded;
    } cases[] = {
        {u"/c/tarva/system/vokin", "/c/tarva/system/vokin.out"},
        {u"/c/tarva/system/vokin.out", "/c/tarva/system/vokin.out"},
        {u"/c/tarva/system/vokin.dll", "/c/tarva/system/vokin.dll"},
        {u"/c/tarva/system/", "/c/tarva/system/"},   // empty last component
        {u"/c/tar.va/vokin", "/c/tar.va/vokin.out"}, // a dot in the parent does not count
        {u"/c/x/.hidden", "/c/x/.hidden"},
        {u"/c/x/name.", "/c/x/name."},
        {u"vokin", "vokin.out"},
        {u"/vokin", "/vokin.out"},
        {u"C:/vokin", "C:/vokin.out"},
        {u"C:vokin", "C:vokin.out"},
        {u"/c//vokin", "/c/vokin.out"}, // rebuilt by join of the parent
        {u"/c/\u0141\u00E9dz", "/c/?\xE9"
                               "dz.out"}, // narrowed: units above 0xFF become "?"
    };
    FakeLoaderLog& log = installFake();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loaded);
        const int before = log.loads;
        const int handle = log.nextHandle;
        SharedLibrary library(WideString(c.path), /*unloadOnDestroy=*/false, false);
        ASSERT_EQ(log.loads, before + 1);
        ASSERT_LT(before, FakeLoaderLog::kCalls * 2);
        if (before < FakeLoaderLog::kCalls) {
            EXPECT_STREQ(log.paths[before], c.loaded);
            EXPECT_EQ(log.loadFlags[before], 0);
        }
        EXPECT_EQ(library.getHandle(), handle);
        // Recycle the log's slots.
        log.loads = 0;
    }
    EXPECT_EQ(log.frees, 0);
}

TEST_F(LoaderContract, DeprecatedConstructorHandsThePathOverUnchanged) {
    FakeLoaderLog& log = installFake();
    log.nextHandle = 40;
    const SharedLibrary library = deprecated("/c/tarva/system/vokin");
    ASSERT_EQ(log.loads, 1);
    EXPECT_STREQ(log.paths[0], "/c/tarva/system/vokin");
    EXPECT_EQ(log.loadFlags[0], 0);
    EXPECT_EQ(library.getHandle(), 40);
}

TEST_F(LoaderContract, RefusedModuleLeavesHandleZeroAndIsNeverFreed) {
    FakeLoaderLog& log = installFake();
    log.nextHandle = 0;
    {
        SharedLibrary library(WideString(u"/c/missing"), true, false);
        EXPECT_FALSE(library.isLoaded());
        EXPECT_EQ(library.getHandle(), 0);
        library.unload();
        const SharedLibrary copy(library); // nothing loaded: nothing to load again
        EXPECT_FALSE(copy.isLoaded());
    }
    EXPECT_EQ(log.loads, 1);
    EXPECT_EQ(log.frees, 0);
}

TEST_F(LoaderContract, UnloadFreesTheHandleOnceWithZeroOnlyWhenUnloadOnDestroyIsSet) {
    FakeLoaderLog& log = installFake();
    log.nextHandle = 7;
    {
        SharedLibrary library(WideString(u"/c/a"), /*unloadOnDestroy=*/true, false);
        library.unload();
        EXPECT_EQ(library.getHandle(), 0);
        library.unload();
    } // and the destructor frees nothing more
    ASSERT_EQ(log.frees, 1);
    EXPECT_EQ(log.freedHandles[0], 7);
    EXPECT_EQ(log.freeFlags[0], 0);

    { SharedLibrary library(WideString(u"/c/b"), /*unloadOnDestroy=*/true, false); }
    ASSERT_EQ(log.frees, 2);
    EXPECT_EQ(log.freedHandles[1], 8);

    {
        SharedLibrary library(WideString(u"/c/c"), /*unloadOnDestroy=*/false, false);
        library.unload();
        EXPECT_EQ(library.getHandle(), 9);
    }
    EXPECT_EQ(log.frees, 2);
}

TEST_F(LoaderContract, CopyLoadsThePathAgainUnderTheSameFlags) {
    FakeLoaderLog& log = installFake();
    log.nextHandle = 1;
    {
        const SharedLibrary kept(WideString(u"/c/kept"), /*unloadOnDestroy=*/false, false);
        const SharedLibrary copy(kept);
        ASSERT_EQ(log.loads, 2);
        EXPECT_STREQ(log.paths[1], "/c/kept.out");
        EXPECT_EQ(copy.getHandle(), 2);
    }
    EXPECT_EQ(log.frees, 0); // the copy kept the flag too
    {
        const SharedLibrary owned(WideString(u"/c/owned"), /*unloadOnDestroy=*/true, false);
        const SharedLibrary copy(owned);
        EXPECT_EQ(copy.getHandle(), 4);
    }
    ASSERT_EQ(log.frees, 2);
    EXPECT_EQ(log.freedHandles[0] + log.freedHandles[1], 3 + 4);
}

TEST_F(LoaderContract, AssignmentLoadsACopyAndUnloadsTheOldModuleUnderTheOldFlags) {
    FakeLoaderLog& log = installFake();
    log.nextHandle = 1;
    SharedLibrary owned(WideString(u"/c/owned"), /*unloadOnDestroy=*/true, false);     // 1
    SharedLibrary kept(WideString(u"/c/kept"), /*unloadOnDestroy=*/false, false);      // 2
    SharedLibrary other(WideString(u"/c/other.dll"), /*unloadOnDestroy=*/true, false); // 3

    owned = kept; // loads /c/kept.out as 4, frees 1
    ASSERT_EQ(log.loads, 4);
    EXPECT_STREQ(log.paths[3], "/c/kept.out");
    EXPECT_EQ(owned.getHandle(), 4);
    ASSERT_EQ(log.frees, 1);
    EXPECT_EQ(log.freedHandles[0], 1);

    kept = other; // loads /c/other.dll as 5; 2 stays loaded under its old flag
    EXPECT_STREQ(log.paths[4], "/c/other.dll");
    EXPECT_EQ(kept.getHandle(), 5);
    EXPECT_EQ(log.frees, 1);

    owned.unload(); // owned now carries kept's flag: nothing is freed
    EXPECT_EQ(owned.getHandle(), 4);
    EXPECT_EQ(log.frees, 1);

    SharedLibrary& alias = other;
    other = alias; // assignment to itself leaves a loaded object
    EXPECT_TRUE(other.isLoaded());
    EXPECT_EQ(other.getHandle(), 6);
    ASSERT_EQ(log.frees, 2);
    EXPECT_EQ(log.freedHandles[1], 3);
}

TEST_F(LoaderContract, SwapExchangesHandleAndFlags) {
    FakeLoaderLog& log = installFake();
    log.nextHandle = 11;
    SharedLibrary kept(WideString(u"/c/kept"), /*unloadOnDestroy=*/false, false); // 11
    SharedLibrary empty;                                                          // flag set
    kept.swap(empty);
    EXPECT_EQ(empty.getHandle(), 11);
    EXPECT_FALSE(kept.isLoaded());
    empty.unload(); // the flag travelled with the handle
    EXPECT_EQ(empty.getHandle(), 11);
    EXPECT_EQ(log.frees, 0);

    // The path travels too: a copy of the swapped-in object loads it.
    const SharedLibrary copy(empty);
    ASSERT_EQ(log.loads, 2);
    EXPECT_STREQ(log.paths[1], "/c/kept.out");
}

TEST_F(LoaderContract, MissingUnloaderRaisesFromUnloadAndFromTheDestructor) {
    FakeLoaderLog& log = installFake("fakeloadonly.so");
    log.nextHandle = 5;
    SharedLibrary library(WideString(u"/c/a"), true, false);
    try {
        library.unload();
        FAIL() << "no exception";
    } catch (const PosixError& e) {
        expectLoaderError(e, kUnloadMissing);
    }
    EXPECT_EQ(library.getHandle(), 5); // still loaded

    bool raised = false;
    try {
        SharedLibrary scoped(WideString(u"/c/b"), true, false);
        EXPECT_EQ(scoped.getHandle(), 6);
    } catch (const PosixError& e) {
        expectLoaderError(e, kUnloadMissing);
        raised = true;
    }
    EXPECT_TRUE(raised) << "the destructor raised nothing";

    // An unloader in front of the table lets library go at the end.
    FakeLoaderLog& freeing = installFake();
    library.unload();
    ASSERT_EQ(freeing.frees, 1);
    EXPECT_EQ(freeing.freedHandles[0], 5);
}

TEST_F(LoaderContract, NullUnloaderValueRaisesItsOwnMessage) {
    FakeLoaderLog& log = installFake("fakeloadonly.so");
    log.nextHandle = 5;
    install("nullunloader.so");
    SharedLibrary library(WideString(u"/c/a"), true, false);
    try {
        library.unload();
        FAIL() << "no exception";
    } catch (const PosixError& e) {
        expectLoaderError(e, kUnloadNull);
    }
    EXPECT_TRUE(library.isLoaded());
    installFake(); // an unloader in front of the null one, for the destructor
}

} // namespace
