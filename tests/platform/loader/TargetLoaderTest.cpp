//===- TargetLoaderTest.cpp - Loading modules in their target form --------===//
//
// The fixtures under FIXTURE_ROOT/c/target are PowerPC relocatable objects
// built as the target builds a module (no PIC, long calls without PLT, no
// small data). They call vokTestRecord, which this program exports, from
// their constructor and destructor tables. They exist in the PowerPC build
// only (VOK_TARGET_FIXTURES), where the tests run under qemu-ppc; every
// build checks what the loader refuses, on objects written by the test.
//===----------------------------------------------------------------------===//

#include <symLib.h>
#include <sysSymTbl.h>
#include <vxHostKernel.h>
#include <vxHostLoader.h>
#include <vxLoader.h>

#include "CaseName.h"
#include "ElfBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
std::vector<std::string> g_events;
int g_heldHandle = 0;     // what vokTestFreeHeld frees
int g_heldFreed = OK + 1; // its VxFreeLibrary's answer
} // namespace

extern "C" __attribute__((visibility("default"))) void vokTestRecord(const char* event) {
    g_events.emplace_back(event);
}

// Called from a fixture's constructor: frees the module the test holds.
extern "C" __attribute__((visibility("default"))) void vokTestFreeHeld() {
    g_heldFreed = VxFreeLibrary(g_heldHandle, 0);
}

namespace {

template <typename Function>
Function find(const char* name) {
    char* value = nullptr;
    if (symFindByName(sysSymTbl, const_cast<char*>(name), &value, nullptr) != OK)
        return nullptr;
    return reinterpret_cast<Function>(value);
}

// The host file of a fixture, as the loader's reasons name it.
[[maybe_unused]] std::string hostFile(const char* name) {
    return std::string(FIXTURE_ROOT) + "/c/target/" + name;
}

bool isFound(const char* name) {
    char* value = nullptr;
    return symFindByName(sysSymTbl, const_cast<char*>(name), &value, nullptr) == OK;
}

class TargetLoader : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VOK_TARGET_ROOT", FIXTURE_ROOT, 1);
        g_events.clear();
    }
    void TearDown() override {
        for (int handle : m_handles)
            EXPECT_EQ(VxFreeLibrary(handle, 0), OK) << handle;
    }
    int load(const char* path) {
        int handle = VxLoadLibraryFromPath(path, 0);
        if (handle != 0)
            m_handles.push_back(handle);
        return handle;
    }
    // Loads and frees a module, so that the file calls are entered already.
    void warmUp() {
        int handle = VxLoadLibraryFromPath("/c/target/plain.out", 0);
        ASSERT_NE(handle, 0) << vxLoaderLastError();
        ASSERT_EQ(VxFreeLibrary(handle, 0), OK);
        g_events.clear();
    }
    std::vector<int> m_handles;
};

#if VOK_TARGET_FIXTURES

// The process's memory mappings, one per line of /proc/self/maps.
int mappingCount() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line))
        ++count;
    return count;
}

TEST_F(TargetLoader, AnExceptionRaisedInsideTheModuleReachesItsCaller) {
    ASSERT_NE(load("/c/target/provider.out"), 0) << vxLoaderLastError();
    auto raise = find<int (*)(int)>("vokTargetThrow");
    ASSERT_NE(raise, nullptr);
    EXPECT_EQ(raise(0), 7);
    try {
        raise(1);
        ADD_FAILURE() << "nothing was raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "raised inside the module");
    }
    auto catchInside = find<int (*)()>("vokTargetCatchInside");
    ASSERT_NE(catchInside, nullptr);
    EXPECT_EQ(catchInside(), 24);
}

TEST_F(TargetLoader, ASecondModuleResolvesASymbolTheFirstDefines) {
    ASSERT_NE(load("/c/target/provider.out"), 0) << vxLoaderLastError();
    const int user = load("/c/target/user.out");
    ASSERT_NE(user, 0) << vxLoaderLastError();
    auto userEntry = find<int (*)()>("vokTargetUser");
    ASSERT_NE(userEntry, nullptr);
    EXPECT_EQ(userEntry(), 43);
    // Its hidden start-up table ran, and is not entered for other modules.
    EXPECT_EQ(g_events, (std::vector<std::string>{"provider constructed", "user constructed"}));
    char* own = nullptr;
    EXPECT_EQ(symFindByNameInModule(sysSymTbl, const_cast<char*>("_ctors"), user, &own, nullptr),
              ERROR);
    EXPECT_EQ(
        symFindByNameInModule(sysSymTbl, const_cast<char*>("vokTargetUser"), user, &own, nullptr),
        OK);
}

TEST_F(TargetLoader, AModuleNeedingAnotherModulesSymbolIsRefusedWithoutIt) {
    EXPECT_EQ(load("/c/target/user.out"), 0);
    EXPECT_EQ(vxLoaderLastError(), hostFile("user.out") + ": undefined symbol: vokTargetAnswer");
}

TEST_F(TargetLoader, AnUndefinedSymbolRefusesTheLoadWithItsNameAndEntersNothing) {
    warmUp();
    const int modules = vxSymTblModuleCount();
    const int mappings = mappingCount();
    EXPECT_EQ(load("/c/target/undefined.out"), 0);
    EXPECT_EQ(vxLoaderLastError(),
              hostFile("undefined.out") + ": undefined symbol: vokNothingDefinesThis");
    EXPECT_FALSE(isFound("vokTargetUndefinedUser"));
    EXPECT_EQ(vxSymTblModuleCount(), modules);
    EXPECT_EQ(mappingCount(), mappings);
}

TEST_F(TargetLoader, ARaisingConstructorRefusesTheLoadWithItsTextAndLeavesNothing) {
    warmUp();
    const int modules = vxSymTblModuleCount();
    const int mappings = mappingCount();
    EXPECT_EQ(load("/c/target/raising.out"), 0);
    EXPECT_EQ(vxLoaderLastError(), hostFile("raising.out") + ": the constructor refuses");
    EXPECT_FALSE(isFound("vokTargetRaisingMarker"));
    EXPECT_EQ(vxSymTblModuleCount(), modules);
    EXPECT_EQ(mappingCount(), mappings);
    // The destructor table runs, as the shared form's start-up runs it.
    EXPECT_EQ(g_events, std::vector<std::string>{"raising destroyed"});
}

TEST_F(TargetLoader, ConstructorsRunAfterTheLoadAndDestructorsBeforeTheUnload) {
    const int handle = VxLoadLibraryFromPath("/c/target/provider.out", 0);
    ASSERT_NE(handle, 0) << vxLoaderLastError();
    EXPECT_EQ(g_events, std::vector<std::string>{"provider constructed"});
    int* constructed = find<int*>("vokTargetConstructed");
    ASSERT_NE(constructed, nullptr);
    EXPECT_EQ(*constructed, 1);
    SYM_TYPE kind = 0;
    char* value = nullptr;
    ASSERT_EQ(symFindByName(sysSymTbl, const_cast<char*>("vokTargetAnswer"), &value, &kind), OK);
    EXPECT_EQ(kind, SYM_GLOBAL | SYM_TEXT);
    ASSERT_EQ(symFindByName(sysSymTbl, const_cast<char*>("vokTargetConstructed"), &value, &kind),
              OK);
    EXPECT_EQ(kind, SYM_GLOBAL | SYM_DATA);
    char* own = nullptr;
    EXPECT_EQ(symFindByNameInModule(sysSymTbl, const_cast<char*>("vokTargetAnswer"), handle, &own,
                                    nullptr),
              OK);
    ASSERT_EQ(VxFreeLibrary(handle, 0), OK);
    EXPECT_EQ(g_events, (std::vector<std::string>{"provider constructed", "provider destroyed"}));
    EXPECT_FALSE(isFound("vokTargetAnswer"));
    EXPECT_EQ(VxFreeLibrary(handle, 0), ERROR);
}

TEST_F(TargetLoader, WhatTheModuleRegisteredForItsExitRunsAtItsUnloadAfterItsDestructors) {
    const int handle = VxLoadLibraryFromPath("/c/target/provider.out", 0);
    ASSERT_NE(handle, 0) << vxLoaderLastError();
    auto touch = find<int (*)()>("vokTargetTouchStatic");
    ASSERT_NE(touch, nullptr);
    EXPECT_EQ(touch(), 1);
    ASSERT_EQ(VxFreeLibrary(handle, 0), OK);
    EXPECT_EQ(g_events, (std::vector<std::string>{"provider constructed", "provider destroyed",
                                                  "provider static destroyed"}));
}

TEST_F(TargetLoader, AModuleWithoutTablesLoadsAndRunsNothing) {
    ASSERT_NE(load("/c/target/plain.out"), 0) << vxLoaderLastError();
    auto plain = find<int (*)()>("vokTargetPlain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain(), 3);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(TargetLoader, TheModuleMeetsTheTargetsFileCallsNotTheHostCLibrarys) {
    ASSERT_NE(load("/c/target/provider.out"), 0) << vxLoaderLastError();
    char scratch[] = "/tmp/vok-target-loader-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::string dir = scratch;
    auto makeDir = find<int (*)(const char*)>("vokTargetMkdir");
    auto renameFile = find<int (*)(const char*, const char*)>("vokTargetRename");
    ASSERT_NE(makeDir, nullptr);
    ASSERT_NE(renameFile, nullptr);
    EXPECT_EQ(makeDir((dir + "/made").c_str()), 0);
    struct stat info;
    EXPECT_EQ(stat((dir + "/made").c_str(), &info), 0);
    std::ofstream(dir + "/from") << "from";
    std::ofstream(dir + "/to") << "to";
    // The host's rename would replace the destination; the target's refuses.
    errno = 0;
    EXPECT_EQ(renameFile((dir + "/from").c_str(), (dir + "/to").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(stat((dir + "/from").c_str(), &info), 0);
    for (const char* name : {"/from", "/to"})
        unlink((dir + name).c_str());
    rmdir((dir + "/made").c_str());
    rmdir(dir.c_str());
}

// Long calls reach the library by address; short ones are R_PPC_REL24
// branches, through an island where the library is beyond 32 MiB.
TEST_F(TargetLoader, AModuleWithComdatGroupsRunsWithLongAndShortCalls) {
    ASSERT_NE(load("/c/target/groups.out"), 0) << vxLoaderLastError();
    auto groups = find<int (*)(int)>("vokTargetGroups");
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(groups(2), 1 + 3 + 1 + 2);
    // 64 MiB kept free first, so that the module lands beyond the reach of
    // a branch to the C++ library (qemu-ppc maps top-down, as Linux does).
    const std::size_t gapSize = std::size_t{64} << 20;
    void* gap = mmap(nullptr, gapSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(gap, MAP_FAILED);
    const int shortHandle = load("/c/target/shortcalls.out");
    munmap(gap, gapSize);
    ASSERT_NE(shortHandle, 0) << vxLoaderLastError();
    auto shortCalls = find<int (*)(int)>("vokTargetGroups");
    ASSERT_NE(shortCalls, nullptr);
    auto libraryNew = find<char*>("_Znwj");
    ASSERT_NE(libraryNew, nullptr);
    const long distance = std::labs(libraryNew - reinterpret_cast<char*>(shortCalls));
    EXPECT_GT(distance, 32L << 20) << "the library is within a branch's reach: no island needed";
    EXPECT_NE(shortCalls, groups); // the newer module's definition
    EXPECT_EQ(shortCalls(3), 1 + 3 + 1 + 3);
    EXPECT_EQ(groups(2), 1 + 3 + 2 + 2); // each module keeps its own copy
}

// A module bound to another keeps what it is bound to: freeing the other
// takes its symbols out of the table at once, but its code and data (and
// its destructors) stay until the last module bound to it is freed.
struct Binder {
    const char* what;
    const char* file;
    const char* entry;
    int answer;
};

const Binder kBinders[] = {
    {"calls its function", "/c/target/user.out", "vokTargetUser", 43},
    {"reads its data", "/c/target/reader.out", "vokTargetReadConstructed", 1},
};

void PrintTo(const Binder& binder, std::ostream* out) {
    *out << binder.what;
}

class TargetLoaderBinding : public TargetLoader, public ::testing::WithParamInterface<Binder> {};

TEST_P(TargetLoaderBinding, AFreedModuleStaysMappedWhileAModuleBoundToItIsLoaded) {
    const Binder& binder = GetParam();
    warmUp();
    const int mappings = mappingCount();
    const int provider = VxLoadLibraryFromPath("/c/target/provider.out", 0);
    ASSERT_NE(provider, 0) << vxLoaderLastError();
    const int bound = VxLoadLibraryFromPath(binder.file, 0);
    ASSERT_NE(bound, 0) << vxLoaderLastError();
    auto entry = find<int (*)()>(binder.entry);
    ASSERT_NE(entry, nullptr);

    EXPECT_EQ(VxFreeLibrary(provider, 0), OK);
    EXPECT_FALSE(isFound("vokTargetAnswer"));
    EXPECT_FALSE(isFound("vokTargetConstructed"));
    EXPECT_EQ(VxFreeLibrary(provider, 0), ERROR); // the handle is gone
    EXPECT_EQ(entry(), binder.answer);
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "provider destroyed"), 0);

    ASSERT_EQ(VxFreeLibrary(bound, 0), OK);
    EXPECT_EQ(g_events.back(), "provider destroyed");
    EXPECT_EQ(mappingCount(), mappings);
}

INSTANTIATE_TEST_SUITE_P(Binders, TargetLoaderBinding, ::testing::ValuesIn(kBinders),
                         platformtest::NameByWhat());

TEST_F(TargetLoader, FreeingAModuleThatOthersAreBoundToSaysSoWhenVerbose) {
    const int provider = VxLoadLibraryFromPath("/c/target/provider.out", 0);
    ASSERT_NE(provider, 0) << vxLoaderLastError();
    ASSERT_NE(load("/c/target/user.out"), 0) << vxLoaderLastError();
    setenv("VOK_LOADER_VERBOSE", "1", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(VxFreeLibrary(provider, 0), OK);
    const std::string said = ::testing::internal::GetCapturedStderr();
    unsetenv("VOK_LOADER_VERBOSE");
    EXPECT_EQ(said, "VxFreeLibrary: " + hostFile("provider.out") +
                        " stays mapped until the 1 module bound to it is freed\n");
}

// A target-form module bound to a shared-form one holds it as the dynamic
// linker holds a shared object's dependencies.
TEST_F(TargetLoader, AFreedSharedFormModuleStaysMappedWhileATargetFormModuleIsBoundToIt) {
    const std::string shared = std::string(FIXTURE_ROOT) + "/c/modules/modA.out";
    const int provider = VxLoadLibraryFromPath("/c/modules/modA.out", 0);
    ASSERT_NE(provider, 0) << vxLoaderLastError();
    const int bound = VxLoadLibraryFromPath("/c/target/shareduser.out", 0);
    ASSERT_NE(bound, 0) << vxLoaderLastError();
    auto ask = find<const char* (*)()>("vokTargetAskShared");
    ASSERT_NE(ask, nullptr);
    ASSERT_EQ(VxFreeLibrary(provider, 0), OK);
    void* still = dlopen(shared.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr);
    if (still != nullptr)
        dlclose(still);
    EXPECT_STREQ(ask(), "A");
    ASSERT_EQ(VxFreeLibrary(bound, 0), OK);
    void* gone = dlopen(shared.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(gone, nullptr);
    if (gone != nullptr)
        dlclose(gone);
}

// Unloads from a constructor are documented use: one that frees a module its
// own module is bound to neither hangs nor crashes, and the module keeps
// working.
TEST_F(TargetLoader, AConstructorThatFreesTheModuleItsModuleIsBoundToNeitherHangsNorCrashes) {
    g_heldHandle = VxLoadLibraryFromPath("/c/target/provider.out", 0);
    ASSERT_NE(g_heldHandle, 0) << vxLoaderLastError();
    const int freer = VxLoadLibraryFromPath("/c/target/freer.out", 0);
    ASSERT_NE(freer, 0) << vxLoaderLastError();
    EXPECT_EQ(g_heldFreed, OK);
    EXPECT_FALSE(isFound("vokTargetAnswer"));
    auto entry = find<int (*)()>("vokTargetFreer");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(), 44);
    ASSERT_EQ(VxFreeLibrary(freer, 0), OK);
    EXPECT_EQ(g_events, (std::vector<std::string>{"provider constructed", "freer constructed",
                                                  "provider destroyed"}));
}

TEST_F(TargetLoader, ASharedObjectStillLoadsThroughTheDynamicLinker) {
    const int handle = load("/c/modules/modA.out");
    ASSERT_NE(handle, 0) << vxLoaderLastError();
    EXPECT_NE(vxLoaderDlHandle(handle), nullptr);
}

#endif // VOK_TARGET_FIXTURES

// Writes bytes to a file of its own under the fixture root's c/written.
std::string writeObject(const char* name, const std::vector<unsigned char>& bytes) {
    const std::string dir = std::string(FIXTURE_ROOT) + "/c/written";
    mkdir(dir.c_str(), 0777);
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return std::string("/c/written/") + name;
}

std::vector<unsigned char> smallObject() {
    elftest::Builder b;
    const std::uint32_t text = b.section({".text", 1, 0x6, std::vector<unsigned char>(8, 0)});
    b.symbol({"vokWrittenEntry", 0, 8, 1, 2, static_cast<std::uint16_t>(text)});
    return b.build();
}

TEST_F(TargetLoader, ADamagedObjectIsRefusedWithTheReadersReason) {
    std::vector<unsigned char> bytes = smallObject();
    bytes.resize(bytes.size() - 20); // into the section headers
    EXPECT_EQ(load(writeObject("cut.out", bytes).c_str()), 0);
    EXPECT_EQ(vxLoaderLastError(), std::string(FIXTURE_ROOT) +
                                       "/c/written/cut.out: section headers lie beyond the end "
                                       "of the file");
    EXPECT_FALSE(isFound("vokWrittenEntry"));
}

TEST_F(TargetLoader, AnObjectOfAnotherMachineIsNotTakenForATargetFormModule) {
    elftest::Builder b;
    b.machine = 62;
    b.section({".text", 1, 0x6, std::vector<unsigned char>(8, 0)});
    EXPECT_EQ(load(writeObject("x86.out", b.build()).c_str()), 0);
    // Left to the dynamic linker, which does not load a relocatable object.
    EXPECT_NE(std::string(vxLoaderLastError()).find("x86.out"), std::string::npos)
        << vxLoaderLastError();
}

#if !VOK_TARGET_FIXTURES
TEST_F(TargetLoader, APowerPCObjectIsRefusedWhereItsCodeCannotRun) {
    EXPECT_EQ(load(writeObject("small.out", smallObject()).c_str()), 0);
    EXPECT_EQ(vxLoaderLastError(),
              std::string(FIXTURE_ROOT) +
                  "/c/written/small.out: a PowerPC relocatable object runs only in a 32-bit "
                  "PowerPC build");
    EXPECT_FALSE(isFound("vokWrittenEntry"));
}
#else
TEST_F(TargetLoader, AWrittenObjectLoadsAndItsEntryIsEntered) {
    ASSERT_NE(load(writeObject("small.out", smallObject()).c_str()), 0) << vxLoaderLastError();
    EXPECT_TRUE(isFound("vokWrittenEntry"));
}

// Objects whose symbols, start-up tables, frame list, relocation sections or
// section numbering do not hold: each is refused with its reason before any
// of its code runs, and leaves nothing behind.
struct Malformed {
    const char* what;
    std::function<void(elftest::Builder&, std::uint32_t text, std::uint32_t data)> add;
    std::function<void(std::vector<unsigned char>&, const elftest::Builder&)> damage;
    const char* reason;
};

const Malformed kMalformed[] = {
    {"_ctors 16 MiB past a 20-byte .data",
     [](elftest::Builder& b, std::uint32_t, std::uint32_t data) {
         b.symbol({"_ctors", 0x01000000, 0, 1, 1, static_cast<std::uint16_t>(data)});
     },
     nullptr, "symbol _ctors (value 0x1000000, size 0) lies outside its section .data of 20 bytes"},
    {"_ctors absolute at 0x40",
     [](elftest::Builder& b, std::uint32_t, std::uint32_t) {
         b.symbol({"_ctors", 0x40, 0, 1, 1, 0xfff1});
     },
     nullptr, "_ctors is absolute (0x40), not in a loaded section of the module"},
    {"an exported global 16 MiB past its section",
     [](elftest::Builder& b, std::uint32_t, std::uint32_t data) {
         b.symbol({"vokWrittenFar", 0x01000000, 4, 1, 1, static_cast<std::uint16_t>(data)});
     },
     nullptr,
     "symbol vokWrittenFar (value 0x1000000, size 4) lies outside its section .data of 20 bytes"},
    {"a CIE whose length is 0x7ffffff0",
     [](elftest::Builder& b, std::uint32_t, std::uint32_t) {
         b.section({".eh_frame",
                    1,
                    0x2,
                    {0x7f, 0xff, 0xff, 0xf0, 0, 0, 0, 0, 1, 0, 4, 0x7c, 0x41, 0, 0, 0}});
     },
     nullptr,
     ".eh_frame: the record at 0x0 (length 0x7ffffff0) ends beyond the section (0x10 bytes)"},
    {"a relocation section that patches itself",
     [](elftest::Builder& b, std::uint32_t text, std::uint32_t data) {
         b.rela({data, 0, 1,
                 b.symbol({"vokWrittenData", 0, 4, 1, 1, static_cast<std::uint16_t>(data)}), 0});
         (void)text;
     },
     [](std::vector<unsigned char>& bytes, const elftest::Builder& b) {
         // .rela.data is the section after the two given ones.
         elftest::Builder::set32(bytes, b.sectionHeaderOffset[2] + 28, 3);
     },
     "relocation section .rela.data patches itself"},
    {"extended section numbering", [](elftest::Builder&, std::uint32_t, std::uint32_t) {},
     [](std::vector<unsigned char>& bytes, const elftest::Builder& b) {
         elftest::Builder::set16(bytes, 48, 0);
         elftest::Builder::set32(bytes, b.shoffValue + 20, 6);
     },
     "extended section numbering (6 sections) is not supported"},
};

void PrintTo(const Malformed& m, std::ostream* out) {
    *out << m.what;
}

class TargetLoaderMalformed : public TargetLoader,
                              public ::testing::WithParamInterface<Malformed> {};

TEST_P(TargetLoaderMalformed, IsRefusedWithItsReasonBeforeAnyOfItRuns) {
    const Malformed& m = GetParam();
    warmUp();
    const int modules = vxSymTblModuleCount();
    const int mappings = mappingCount();
    elftest::Builder b;
    const std::uint32_t text = b.section({".text", 1, 0x6, {0x4e, 0x80, 0x00, 0x20}});
    const std::uint32_t data = b.section({".data", 1, 0x3, std::vector<unsigned char>(20, 0)});
    b.symbol({"vokWrittenEntry", 0, 4, 1, 2, static_cast<std::uint16_t>(text)});
    m.add(b, text, data);
    std::vector<unsigned char> bytes = b.build();
    if (m.damage)
        m.damage(bytes, b);
    // A file of its own: the cases run side by side.
    const std::string file = platformtest::caseName(m.what) + ".out";
    EXPECT_EQ(load(writeObject(file.c_str(), bytes).c_str()), 0);
    EXPECT_EQ(vxLoaderLastError(),
              std::string(FIXTURE_ROOT) + "/c/written/" + file + ": " + m.reason);
    EXPECT_FALSE(isFound("vokWrittenEntry"));
    EXPECT_FALSE(isFound("vokWrittenFar"));
    EXPECT_EQ(vxSymTblModuleCount(), modules);
    EXPECT_EQ(mappingCount(), mappings);
    // Nothing was registered with the unwinder: an exception still finds its
    // handler.
    try {
        throw std::runtime_error("after the refusal");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "after the refusal");
    }
}

INSTANTIATE_TEST_SUITE_P(Objects, TargetLoaderMalformed, ::testing::ValuesIn(kMalformed),
                         platformtest::NameByWhat());
#endif

} // namespace
