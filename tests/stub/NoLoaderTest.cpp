//===- NoLoaderTest.cpp - Library exceptions leave the entry points -------===//
//
// This program does not link the host loader, so "VxLoadLibraryFromPath" is
// missing from the system symbol table and loading a server module raises;
// or a test puts a stand-in loader that lacks "VxFreeLibrary" there itself.

#include "Globals.h"
#include "Memory.h"
#include "Runtime.h"
#include "osdep/OSException.h"
#include "osdep/OsMutex.h"

#include <vxHostKernel.h>

#include <gtest/gtest.h>

#include <chrono>
#include <dlfcn.h>
#include <future>
#include <thread>

namespace {

TEST(WithoutLoader, PosixErrorLeavesTheEntryPointWithEveryLockGivenBack) {
    const char kMessage[] = "SharedLibrary::load got error loading library loader symbol";
    void* slot = nullptr;
    for (auto call : {vokGetConfiguration, vokOpenStorage}) {
        try {
            call(1, 1, &slot);
            ADD_FAILURE() << "no exception left the entry point";
        } catch (const ka::tov::osdep::PosixError& e) {
            EXPECT_STREQ(e.what(), kMessage);
            EXPECT_EQ(e.getErrorCode(), 0);
        }
        EXPECT_EQ(m_Guard.getOsMutex().getCount(), 0) << "the guard was given back";
    }
    // The runtime stays and the failed construction registered nothing. The
    // registry lock is free: another task gets it (a bounded wait detects a
    // lock left taken).
    ASSERT_NE(g_Runtime.load(), nullptr);
    std::promise<std::size_t> size;
    std::future<std::size_t> answered = size.get_future();
    std::thread([&size] { size.set_value(g_Runtime.load()->registrySize()); }).detach();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(answered.get(), 0u);
}

#ifdef VOK_FAKE_LOAD_ONLY
/// Puts the stand-in loader that has no unloader into the symbol table.
void installLoaderWithoutUnloader() {
    void* fake = dlopen(VOK_FAKE_LOAD_ONLY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(fake, nullptr) << dlerror();
    ASSERT_EQ(vxSymTblAddModule(fake, 0), OK);
}

StorageRequest namedRequest(const char16_t* name) {
    StorageRequest request = {};
    request.size = sizeof(StorageRequest);
    request.mask = VOK_MASK_ARG1 | VOK_MASK_ARG2 | VOK_MASK_SERVER_NAME;
    request.serverName = name;
    return request;
}

TEST(WithoutUnloader, EveryFailedAllocationOfAFirstLoadLeavesAsFailureOrBadAlloc) {
    // The nth allocation of a first routed call fails, for every n, each
    // time for a module not loaded before. A record is destroyed only where
    // its unloader's error can leave (the runtime's release), so no failure
    // meets a record that holds a module: the call ends in 0x80004005 or
    // std::bad_alloc, never in std::terminate, and a raising call leaves no
    // record behind.
    installLoaderWithoutUnloader();
    vokInitialize();
    std::uint32_t raisedCalls = 0;
    for (std::uint32_t nth = 1;; ++nth) {
        const std::u16string name = u"alpha" + std::u16string(nth, u'x');
        StorageRequest request = namedRequest(name.c_str());
        void* slot = nullptr;
        std::int32_t status = 0;
        bool raised = false;
        bool fired;
        {
            ka::tov::AllocationFailure fail(nth);
            try {
                status = vokGetConfiguration2(&request, &slot);
            } catch (const std::bad_alloc&) {
                raised = true;
            }
            fired = fail.fired();
        }
        // The stand-in module defines no entries: a get that reaches it
        // answers 0 with an empty slot, which becomes 0x80004005.
        if (!raised) {
            EXPECT_EQ(status, VOK_E_FAIL) << "allocation " << nth;
        }
        const std::u16string path = u"/c/tarva/system/" + name + u".out";
        vok::ServerModule* record = g_Runtime.load()->findRegistered(path.c_str());
        if (raised) {
            ++raisedCalls;
            EXPECT_EQ(record, nullptr) << "allocation " << nth;
        }
        if (!fired) {
            EXPECT_NE(record, nullptr) << "every allocation succeeded";
            break;
        }
        ASSERT_LT(nth, 1000u);
    }
    EXPECT_GT(raisedCalls, 0u);
}

TEST(WithoutUnloader, LastReleaseLetsTheUnloadersErrorOut) {
    installLoaderWithoutUnloader();
    vok::Runtime* runtime = new vok::Runtime();
    runtime->addRef();
    StorageRequest request = namedRequest(u"alpha");
    vok::ServerModule* module = nullptr;
    ASSERT_EQ(runtime->getServerModule(&request, &module), 0);
    try {
        runtime->release();
        ADD_FAILURE() << "no exception left release";
    } catch (const ka::tov::osdep::PosixError& e) {
        EXPECT_STREQ(e.what(), "SharedLibrary::unload got error loading library unloader symbol");
    }
}
#endif

} // namespace
