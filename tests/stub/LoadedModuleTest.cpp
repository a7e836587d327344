//===- LoadedModuleTest.cpp - The built vokstub.out, loaded by a caller ---===//
//
// This program is a caller of the module as it ships: it loads vokstub.out
// through the host loader and reaches the entry points through the system
// symbol table. It defines a vokGetConfiguration2 of its own, the wrapper a
// caller that cannot receive exceptions might write, and exports it.

#include "StubTestSupport.h"

#include <symLib.h>
#include <sysSymTbl.h>
#include <vxHostKernel.h>
#include <vxHostLoader.h>
#include <vxLoader.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::atomic<int> g_OwnWrapperCalls{0};
constexpr std::int32_t kOwnWrapperAnswer = 0x0BAD;
} // namespace

// The caller's own function of that name: it must never take over the
// module's routing.
extern "C" int32_t vokGetConfiguration2(StorageRequest* /*request*/, void** /*output*/) {
    ++g_OwnWrapperCalls;
    return kOwnWrapperAnswer;
}

namespace {

using Plain = std::int32_t (*)(std::int32_t, std::int32_t, void**);
using WithRecord = std::int32_t (*)(StorageRequest*, void**);

/// The module under test: its shared form, or in a run against the target
/// form the relocatable object that the emulated target loader places.
const char* stubModule() {
    return targetFormRun() ? VOK_TARGET_STUB_MODULE : VOK_STUB_MODULE;
}

void* moduleSymbol(const char* name) {
    char* value = nullptr;
    if (symFindByName(sysSymTbl, const_cast<char*>(name), &value, nullptr) != OK)
        return nullptr;
    return value;
}

// m_Guard is made from the module's constructor table; without a semaphore
// for it the module refuses the load instead of ending the process, and
// loads again once the kernel gives one. The shared form's host start-up
// says why itself; the target form's constructor raises, and the target
// loader refuses the load with the exception's text as its reason.
TEST(ModuleStartup, GuardThatCannotBeMadeRefusesTheLoad) {
    unsetenv("VOK_TARGET_ROOT");
    ASSERT_EQ(moduleSymbol("vokFinalize"), nullptr) << "not loaded before the test";
    vxKernelFailSemCreates(1);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(VxLoadLibraryFromPath(stubModule(), 0), 0);
    if (targetFormRun()) {
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(std::string(vxLoaderLastError()), std::string(stubModule()) + ": bad allocation");
    } else {
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Failed to start vokstub.out: bad allocation\n");
    }
    vxKernelFailSemCreates(0);
    EXPECT_EQ(moduleSymbol("vokFinalize"), nullptr) << "the refused module is not in the table";

    ASSERT_NE(VxLoadLibraryFromPath(stubModule(), 0), 0);
    auto finalize = reinterpret_cast<std::int32_t (*)()>(moduleSymbol("vokFinalize"));
    ASSERT_NE(finalize, nullptr);
    EXPECT_EQ(finalize(), 0) << "the module started afresh: its guard works";
}

// A module that opens vokstub.out with plain dlopen from its constructor,
// while the host loader loads that module: the stub's refusal of its failed
// start-up names the stub, not the module being loaded, so it is ignored.
// The stub then ends the program, as after any plain dlopen of it, instead
// of having the other module refused while it stays mapped without a guard.
TEST(ModuleStartupDeathTest, RefusalFromInsideAnotherModulesLoadDoesNotRefuseThatModule) {
    VOK_SHARED_FORM_ONLY("the opener loads vokstub.out with plain dlopen, which takes a shared "
                         "object only; the target form has no ELF constructors to be started "
                         "from inside another module's load");
    unsetenv("VOK_TARGET_ROOT");
    setenv("VOK_TEST_STUB_MODULE", VOK_STUB_MODULE, 1);
    EXPECT_EXIT(
        {
            int handle = VxLoadLibraryFromPath(VOK_STUB_OPENER, 0);
            std::fflush(stdout);
            std::_Exit(handle == 0 ? 2 : 0);
        },
        ::testing::ExitedWithCode(1), "");
    unsetenv("VOK_TEST_STUB_MODULE");
}

class LoadedModule : public ::testing::Test {
protected:
    void SetUp() override {
        // The module is found by its host path; the servers then in the
        // fixture root, which the loader reads at each load.
        unsetenv("VOK_TARGET_ROOT");
        ASSERT_NE(VxLoadLibraryFromPath(stubModule(), 0), 0) << stubModule();
        useTargetRoot("main");
    }
};

TEST_F(LoadedModule, ConfigurationRequestsReachTheModulesOwnRouting) {
    auto get = reinterpret_cast<Plain>(moduleSymbol("vokGetConfiguration"));
    auto getEx = reinterpret_cast<WithRecord>(moduleSymbol("vokGetConfigurationEx"));
    auto get2 = reinterpret_cast<WithRecord>(moduleSymbol("vokGetConfiguration2"));
    ASSERT_NE(get, nullptr);
    ASSERT_NE(getEx, nullptr);
    ASSERT_NE(get2, nullptr);
    ASSERT_NE(get2, &vokGetConfiguration2) << "the newest module's symbol is found first";

    void* slot = nullptr;
    EXPECT_EQ(get(5, 1, &slot), 5);
    EXPECT_EQ(slot, &g_RecorderMarker);
    StorageRequest named =
        makeRequest(sizeof(StorageRequest), VOK_MASK_ARG1 | VOK_MASK_ARG2 | VOK_MASK_SERVER_NAME, 6,
                    1, u"alpha");
    slot = nullptr;
    EXPECT_EQ(getEx(&named, &slot), 6);
    slot = nullptr;
    EXPECT_EQ(get2(&named, &slot), 6);

    EXPECT_EQ(g_OwnWrapperCalls.load(), 0) << "the caller's vokGetConfiguration2 was called";
    EXPECT_EQ(callsTo("vokin").size(), 1u);
    EXPECT_EQ(callsTo("alpha").size(), 2u);
}

} // namespace
