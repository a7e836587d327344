//===- StubTest.cpp - Routing a request to the server module it selects ---===//

#include "Globals.h"
#include "Latin1Locale.h"
#include "Memory.h"
#include "Runtime.h"
#include "StubTestSupport.h"
#include "osdep/OsMutex.h"

#include <gtest/gtest.h>

#include <symLib.h>
#include <sysSymTbl.h>
#include <vxHostKernel.h>
#include <vxLoader.h>

#include <link.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

extern "C" {
/// A create entry of the program itself: no module may be served by it.
__attribute__((visibility("default"))) int32_t vokCreateStorage2_vokin(StorageRequest* request,
                                                                       void** output) {
    // Calls land in the same recorder as those of the server modules, under the name "program", so
    // a test that expects an empty recorder also notices when this function was picked by mistake.
    recorderAdd("program", "create", request, output);
    *output = &g_RecorderMarker;
    // No test here expects 77, and the slot is filled as well, so a create request answered by the
    // program shows up both in the status and in the slot.
    return 77;
}

std::size_t vokTestRecordSizeFromC(void);
std::size_t vokTestServerNameOffsetFromC(void);
void* vokTestEntryFromC(int which);
}

namespace {

// A request of this size covers the whole record, server name included; the tests subtract from it
// to build records that are too short to carry a name.
constexpr std::uint32_t kFull = sizeof(StorageRequest);
// The two values plus the server name. Tests that want the default module use the plain mask 3
// instead, which has the two value bits without the name bit.
constexpr std::uint32_t kNamed = VOK_MASK_ARG1 | VOK_MASK_ARG2 | VOK_MASK_SERVER_NAME;

class StubTest : public ::testing::Test {
protected:
    // The root has to be chosen before the first routed call, because that call loads the server
    // module from it.
    void SetUp() override { useTargetRoot("main"); }
};

// A plain TEST without the fixture: it compares only sizes, offsets and addresses and routes no
// request, so it needs no target root.
TEST(CallerHeader, CSeesTheSameRecordAndEntryPoints) {
    EXPECT_EQ(vokTestRecordSizeFromC(), sizeof(StorageRequest));
    EXPECT_EQ(vokTestServerNameOffsetFromC(), offsetof(StorageRequest, serverName));
    EXPECT_EQ(vokTestEntryFromC(0), reinterpret_cast<void*>(&vokOpenStorage));
    EXPECT_EQ(vokTestEntryFromC(7), reinterpret_cast<void*>(&vokFinalize));
    // Records the module builds are this size: 60 bytes on the 32-bit target.
    if (sizeof(void*) == 4) {
        EXPECT_EQ(sizeof(StorageRequest), 60u);
    }
}

TEST_F(StubTest, FinalizeBeforeAnythingCreatesNoRuntime) {
    EXPECT_EQ(vokFinalize(), 0);
    EXPECT_TRUE(isRuntimeAbsent());
}

// The fixture servers answer with the arg1 they receive, so the 5 that comes back shows that the
// request reached a server and that its status was passed on. Most tests below rely on this echo.
TEST_F(StubTest, FirstGetConfigurationCreatesRuntimeAndRoutesToDefault) {
    void* slot = nullptr;
    EXPECT_EQ(vokGetConfiguration(5, 1, &slot), 5);
    ASSERT_NE(g_Runtime.load(), nullptr);
    // No vokInitialize came before, so the one reference is the one that the routed call itself
    // brought with it.
    EXPECT_EQ(g_Runtime.load()->referenceCount(), 1u);
    EXPECT_EQ(slot, &g_RecorderMarker);
    EXPECT_NE(g_Runtime.load()->findRegistered(u"/c/tarva/system/vokin.out"), nullptr);
    ASSERT_EQ(callsTo("vokin").size(), 1u);
    EXPECT_EQ(callsTo("vokin")[0].entry, "get");
}

TEST_F(StubTest, ReferenceCountFollowsInitialize) {
    EXPECT_EQ(vokInitialize(), 0);
    ASSERT_NE(g_Runtime.load(), nullptr);
    EXPECT_EQ(g_Runtime.load()->referenceCount(), 1u);
    vokInitialize();
    vokInitialize();
    // The three vokInitialize calls above bring the count to 3. Three vokFinalize calls each
    // answer 0 and leave the count at 3 with the runtime still stored, which the checks after the
    // loop pin down.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(vokFinalize(), 0);
    ASSERT_NE(g_Runtime.load(), nullptr);
    EXPECT_EQ(g_Runtime.load()->referenceCount(), 3u);
}

TEST_F(StubTest, OpenAndCreateHandTheServerTheBuiltRecord) {
    void* slot = nullptr;
    EXPECT_EQ(vokOpenStorage(7, 0, &slot), 7);
    // A negative value shows that arg1 keeps its sign on the way into the record and back out as
    // the status.
    EXPECT_EQ(vokCreateStorage(-3, 9, &slot), -3);
    std::vector<RecordedCall> calls = callsTo("vokin");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].entry, "open");
    EXPECT_EQ(calls[1].entry, "create");
    for (const RecordedCall& call : calls) {
        EXPECT_EQ(call.size, kFull);
        EXPECT_EQ(call.mask, 3u);
        // The server is given the address of the caller's own slot, not of a temporary, so
        // whatever it writes reaches the caller directly.
        EXPECT_EQ(call.output, &slot);
    }
    // The two values at offsets 8 and 12 of the record, in the processor's order.
    EXPECT_EQ(calls[0].arg1, 7);
    EXPECT_EQ(calls[0].arg2, 0);
    EXPECT_EQ(calls[1].arg1, -3);
    EXPECT_EQ(calls[1].arg2, 9);
}

TEST_F(StubTest, OnlyConfigurationRequestsTreatAnEmptySlotAsFailure) {
    struct Case {
        const char* what;
        std::int32_t (*call)(std::int32_t, std::int32_t, void**);
        std::int32_t arg1;
        std::int32_t expected;
    } cases[] = {
        {"open success, slot untouched", vokOpenStorage, 0, 0},
        {"create success, slot untouched", vokCreateStorage, 4, 4},
        {"get success, slot left null", vokGetConfiguration, 0, VOK_E_FAIL},
        {"get failure passes through", vokGetConfiguration, -77, -77},
    };
    // The same empty slot is judged differently by each entry point. An open answering 0 stays 0
    // and a create answering 4 stays 4, but a get answering 0 becomes VOK_E_FAIL. A get answering
    // -77 is already a failure and keeps its own code.
    for (const Case& c : cases) {
        void* slot = nullptr;
        EXPECT_EQ(c.call(c.arg1, 0, &slot), c.expected) << c.what;
        EXPECT_EQ(slot, nullptr) << c.what;
    }
}

TEST_F(StubTest, RequestSelectsItsServerModule) {
    struct Case {
        const char* what;
        std::uint32_t size;
        std::uint32_t mask;
        const char16_t* name;
        const char* module;
    } cases[] = {
        {"named, long enough", kFull, kNamed, u"alpha", "alpha"},
        {"one byte short", kFull - 1, kNamed, u"alpha", "vokin"},
        {"the 56-byte record", 56, kNamed, u"alpha", "vokin"},
        {"name bit clear", kFull, 3, u"alpha", "vokin"},
        {"null name", kFull, kNamed, nullptr, "vokin"},
    };
    // A name counts only when the size covers the whole record, the name bit is set and the
    // pointer is not null; failing one of these sends the request to vokin. The status is 1 in
    // each case, so only the recorder tells which module answered.
    for (const Case& c : cases) {
        // Several cases expect vokin, and the recorder keeps adding up; without clearing it, the
        // second of them would find two calls instead of one.
        recorderClear();
        StorageRequest request = makeRequest(c.size, c.mask, 1, 1, c.name);
        void* slot = nullptr;
        EXPECT_EQ(vokGetConfigurationEx(&request, &slot), 1) << c.what;
        std::vector<RecordedCall> calls = callsTo(c.module);
        ASSERT_EQ(calls.size(), 1u) << c.what;
        // Same address, so the server sees the caller's record itself and not a copy trimmed to
        // the stated size.
        EXPECT_EQ(calls[0].request, &request) << c.what;
    }
}

TEST_F(StubTest, NullRequestGoesToDefault) {
    // The slot starts out filled on purpose: a get that answers 0 with an empty slot is turned
    // into VOK_E_FAIL, which would hide the 0 expected here.
    void* slot = &g_RecorderMarker;
    EXPECT_EQ(vokGetConfiguration2(nullptr, &slot), 0);
    ASSERT_EQ(callsTo("vokin").size(), 1u);
    EXPECT_EQ(callsTo("vokin")[0].request, nullptr);
}

TEST_F(StubTest, NamesDifferingInCaseShareOneLoad) {
    // The first request spells the name in capitals: the record and the load
    // are shared whichever spelling comes first.
    const char16_t* names[] = {u"ALPHA", u"alpha", u"Alpha"};
    for (const char16_t* name : names) {
        StorageRequest request = makeRequest(kFull, kNamed, 1, 1, name);
        void* slot = nullptr;
        EXPECT_EQ(vokGetConfiguration2(&request, &slot), 1);
    }
    // One record but three recorded calls: the spellings share the load, while each request is
    // still served separately.
    EXPECT_EQ(g_Runtime.load()->registrySize(), 1u);
    EXPECT_EQ(callsTo("alpha").size(), 3u);
    EXPECT_EQ(g_Runtime.load()->findRegistered(u"/C/TARVA/SYSTEM/ALPHA.OUT"),
              g_Runtime.load()->findRegistered(u"/c/tarva/system/alpha.out"));
}

// Sends one named request with arg1 1, so 1 means the module served it and VOK_E_FAIL means it
// could not be loaded.
std::int32_t getFrom(const char16_t* name) {
    StorageRequest request = makeRequest(kFull, kNamed, 1, 1, name);
    void* slot = nullptr;
    return vokGetConfiguration2(&request, &slot);
}

TEST_F(StubTest, RegistryKeepsItsOrderAfterTheProcessSetsALatin1Locale) {
    EXPECT_EQ(getFrom(u"alpha"), 1);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(getFrom(u"\u00E9"), VOK_E_FAIL); // e acute: no such module
    ::testing::internal::GetCapturedStdout();

    // The locale changes only after two records are in the registry. An order that depended on the
    // locale would now disagree with the one the map was built in, and lookups could miss existing
    // records.
    VOK_USE_LATIN1_LOCALE();
    // E acute is another name, though this locale's toupper folds e acute to it.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(getFrom(u"\u00C9"), VOK_E_FAIL);
    // The printed line is the real evidence. Both names end in VOK_E_FAIL, but a request that
    // found the failed record of e acute would print nothing, since a failed load is not tried
    // again.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to load /c/tarva/system/\xC9.out")
        << "E acute was given the record of e acute";
    // Alpha, e acute and E acute: failed loads keep their records too, so they count here.
    EXPECT_EQ(g_Runtime.load()->registrySize(), 3u);
    EXPECT_EQ(getFrom(u"alpha"), 1);
    EXPECT_EQ(getFrom(u"ALPHA"), 1);
    EXPECT_EQ(callsTo("alpha").size(), 3u);
    EXPECT_EQ(g_Runtime.load()->registrySize(), 3u);
}

TEST(RegistryOrder, PathBufferComparesAsTheKeyStringWould) {
    // The lookup compares keys with the caller's path buffer; it must order
    // exactly as the keys order among themselves, or the map breaks.
    const char16_t* texts[] = {
        u"/c/tarva/system/alpha.out",  u"/C/TARVA/SYSTEM/ALPHA.OUT",  u"/c/tarva/system/alpha.ou",
        u"/c/tarva/system/alphb.out",  u"/c/tarva/system/_lpha.out",  u"/c/tarva/system/\u00E9.out",
        u"/c/tarva/system/\u00C9.out", u"/c/tarva/system/\u0100.out", u""};
    vok::Runtime::RegistryOrder order;
    // Each of the nine texts meets each other one and itself, 81 pairs in all. The underscore
    // (0x5F) lies between the capitals and the small letters, so it sorts after "alpha" when
    // letters are folded to capitals and before it when they are folded to small ones; a
    // comparison folding the other way would be caught by that pair.
    for (const char16_t* a : texts)
        for (const char16_t* b : texts) {
            const ka::tov::WideString keyA(a), keyB(b);
            // A PathKey is a begin and end pointer into text owned by someone else, so the text
            // has to outlive it; here the array of literals does.
            const vok::Runtime::PathKey bufferA = {a, a + keyA.length()};
            const vok::Runtime::PathKey bufferB = {b, b + keyB.length()};
            // The key type's own comparison is the reference. The three checks below hold the
            // functor to it for key against key and for a buffer on either side, the forms a map
            // lookup needs.
            const bool less = keyA < keyB;
            EXPECT_EQ(order(keyA, keyB), less);
            EXPECT_EQ(order(keyA, bufferB), less);
            EXPECT_EQ(order(bufferA, keyB), less);
        }
}

TEST_F(StubTest, MissingModuleIsReportedOnceAndFailsForGood) {
    StorageRequest request = makeRequest(kFull, kNamed, 1, 1, u"missing");
    void* slot = nullptr;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(vokGetConfiguration2(&request, &slot), VOK_E_FAIL);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Failed to load /c/tarva/system/missing.out");
    ::testing::internal::CaptureStdout();
    // The second request finds the record left by the first and takes the failure from it. The
    // empty output shows that no second load was attempted.
    EXPECT_EQ(vokGetConfiguration2(&request, &slot), VOK_E_FAIL);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    vok::ServerModule* record = g_Runtime.load()->findRegistered(u"/c/tarva/system/missing.out");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->status(), VOK_E_FAIL);
}

TEST_F(StubTest, ModuleForAPathWithoutExtensionLoadsTheOutFileAndKeepsThePath) {
    ::testing::internal::CaptureStdout();
    // Built directly, without a runtime or registry, so this checks the record's own loading; its
    // destructor runs at the end of the test.
    vok::ServerModule module(u"/c/tarva/system/alpha");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "no load failure";
    EXPECT_EQ(module.status(), 0);
    EXPECT_EQ(std::u16string(module.path()), u"/c/tarva/system/alpha");
    ASSERT_NE(module.library(), nullptr);
    EXPECT_TRUE(module.library()->isLoaded());
    // No name is needed: the entry is called on the module itself, so nothing is routed.
    StorageRequest request = makeRequest(kFull, 3, 8, 1, nullptr);
    void* slot = nullptr;
    EXPECT_EQ(module.getConfiguration(&request, &slot), 8);
    ASSERT_EQ(callsTo("alpha").size(), 1u) << "alpha.out answered";
}

// The runtime's lock is its one kernel semaphore; when it cannot be made the
// construction raises std::bad_alloc.
TEST_F(StubTest, RuntimeWhoseConstructionRaisedIsNotStored) {
    struct Case {
        const char* what;
        std::int32_t (*call)();
    } cases[] = {
        {"vokGetConfiguration",
         [] {
             void* s = nullptr;
             return vokGetConfiguration(1, 1, &s);
         }},
        {"vokOpenStorage",
         [] {
             void* s = nullptr;
             return vokOpenStorage(1, 1, &s);
         }},
        {"vokCreateStorage",
         [] {
             void* s = nullptr;
             return vokCreateStorage(1, 1, &s);
         }},
        {"vokInitialize", [] { return vokInitialize(); }},
    };
    // All four ways of creating the runtime run in one process. That works only because each
    // failed attempt leaves no runtime behind; otherwise the next case would find one and have
    // nothing to construct.
    for (const Case& c : cases) {
        vxKernelFailSemCreates(1);
        EXPECT_THROW(c.call(), std::bad_alloc) << c.what;
        // Switched off before the next case and before the final call, which must be able to
        // create its semaphore.
        vxKernelFailSemCreates(0);
        EXPECT_EQ(g_Runtime.load(), nullptr) << c.what;
        EXPECT_EQ(m_Guard.getOsMutex().getCount(), 0) << c.what << " gave the guard back";
    }
    // The next call tries again and succeeds.
    void* slot = nullptr;
    EXPECT_EQ(vokGetConfiguration(5, 1, &slot), 5);
    ASSERT_NE(g_Runtime.load(), nullptr);
    // The four failed attempts left no references behind; only the successful call counts.
    EXPECT_EQ(g_Runtime.load()->referenceCount(), 1u);
}

TEST_F(StubTest, MissingEntryAnswersZeroWithoutWritingTheSlot) {
    StorageRequest request = makeRequest(kFull, kNamed, 6, 1, u"nocreate");
    vok::ServerModule* module = nullptr;
    {
        vokInitialize();
        ASSERT_EQ(g_Runtime.load()->getServerModule(&request, &module), 0);
    }
    void* slot = nullptr;
    // A missing entry is not an error at this level: the answer is 0 and the slot stays null,
    // while the two entries the module does define echo arg1 6 as usual.
    EXPECT_EQ(module->createStorage(&request, &slot), 0);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(module->openStorage(&request, &slot), 6);
    EXPECT_EQ(module->getConfiguration(&request, &slot), 6);
    EXPECT_EQ(slot, &g_RecorderMarker);
    std::vector<RecordedCall> calls = callsTo("nocreate");
    // Three entries were asked for but two calls were recorded, so the missing create reached no
    // server at all.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].entry, "open");
    EXPECT_EQ(calls[1].entry, "get");
}

TEST_F(StubTest, EntryMissingFromItsModuleIsNotTakenFromAnother) {
    // vokin.out, loaded first, defines all three entries; nocreate.out lacks
    // the create entry, which this program defines as well.
    void* slot = nullptr;
    // Loads vokin.out first, so that a create entry from another module already exists when
    // nocreate.out is asked for its own.
    ASSERT_EQ(vokGetConfiguration(1, 1, &slot), 1);
    StorageRequest request = makeRequest(kFull, kNamed, 6, 1, u"nocreate");
    vok::ServerModule* module = nullptr;
    ASSERT_EQ(g_Runtime.load()->getServerModule(&request, &module), 0);
    // Drops the call that vokin.out has just served; the check for an empty recorder below would
    // otherwise fail on it.
    recorderClear();
    slot = nullptr;
    EXPECT_EQ(module->createStorage(&request, &slot), 0);
    EXPECT_EQ(slot, nullptr);
    // The message is evaluated only when the check fails, that is, when there is at least one
    // call, so indexing element 0 is within range.
    EXPECT_TRUE(recorderCalls().empty()) << recorderCalls()[0].module << " was called";
    EXPECT_EQ(module->getConfiguration(&request, &slot), 6);
    ASSERT_EQ(callsTo("nocreate").size(), 1u);
}

TEST_F(StubTest, ServerEntryExceptionLeavesTheEntryPointWithTheGuardGivenBack) {
    for (auto call : {vokGetConfiguration, vokOpenStorage, vokCreateStorage}) {
        void* slot = nullptr;
        // An arg1 of -99 makes the fixture server raise instead of answering. The exception is
        // expected to pass through the entry point to the caller unchanged.
        EXPECT_THROW(call(-99, 1, &slot), std::runtime_error);
        EXPECT_EQ(m_Guard.getOsMutex().getCount(), 0) << "the guard was given back";
        EXPECT_EQ(call(5, 1, &slot), 5) << "the next request is served";
    }
}

TEST_F(StubTest, FailedDirectoryBufferRoutesNothing) {
    void* slot = nullptr;
    // The runtime and vokin.out have to exist beforehand. Otherwise the first allocation of the
    // request below would belong to creating them and not to the directory buffer.
    ASSERT_EQ(vokGetConfiguration(1, 1, &slot), 1);
    recorderClear();
    {
        // Kept in a block of its own so that the failure ends with it and the last request in this
        // test allocates normally.
        ka::tov::AllocationFailure fail(1);
        slot = nullptr;
        EXPECT_EQ(vokGetConfiguration(1, 1, &slot), VOK_E_FAIL);
        // Proves that the failure was really met; without this, a VOK_E_FAIL from some other cause
        // would pass unnoticed.
        EXPECT_TRUE(fail.fired());
    }
    EXPECT_TRUE(recorderCalls().empty());
    EXPECT_EQ(vokGetConfiguration(1, 1, &slot), 1) << "the next request is served";
}

TEST_F(StubTest, ServerNameMustBePlainFileName) {
    const char16_t* refused[] = {
        u"", u"../evil", u"a/b", u"/abs", u"C:x", u"host:", u".", u"..",
        // "\\" separates directories on the target's volumes too.
        u"..\\evil", u"a\\b", u"\\abs",
        // Names without an exact 8-bit form would reach the loader with "?".
        u"\u4E2D", u"\u4E00", u"a\u0100", u"\uFFFF"};
    vokInitialize();
    ::testing::internal::CaptureStdout();
    for (const char16_t* name : refused) {
        StorageRequest request = makeRequest(kFull, kNamed, 1, 1, name);
        void* slot = nullptr;
        EXPECT_EQ(vokGetConfiguration2(&request, &slot), VOK_E_FAIL);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "nothing was loaded";
    // A refused name leaves no record, unlike a missing module, whose failed record stays in the
    // registry.
    EXPECT_EQ(g_Runtime.load()->registrySize(), 0u);
    EXPECT_TRUE(recorderCalls().empty());
}

TEST_F(StubTest, NameOfUnitsUpTo0xFFReachesTheLoaderAsItsBytes) {
    // "?" and U+00E9 have an exact 8-bit form: each is a module of its own.
    const char16_t* names[] = {u"?", u"\u00E9", u"\u00FF"};
    const char* printed[] = {"Failed to load /c/tarva/system/?.out",
                             "Failed to load /c/tarva/system/\xE9.out",
                             "Failed to load /c/tarva/system/\xFF.out"};
    vokInitialize();
    for (int i = 0; i < 3; ++i) {
        StorageRequest request = makeRequest(kFull, kNamed, 1, 1, names[i]);
        void* slot = nullptr;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(vokGetConfiguration2(&request, &slot), VOK_E_FAIL);
        // Each unit arrives as one byte of the same value, so U+00E9 prints as the single byte E9
        // and not as a multi-byte sequence.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), printed[i]);
    }
    EXPECT_EQ(g_Runtime.load()->registrySize(), 3u);
}

TEST_F(StubTest, ModulePathIsBoundedTo255Units) {
    // "/c/tarva/system/" is 16 units and ".out" 4, so a 235-unit name just fits.
    std::u16string fits(235, u'x');
    std::u16string tooLong(236, u'x');
    vokInitialize();

    // Needs room for the 255 units of the longest path and its terminator.
    char16_t path[vok::kModulePathUnits];
    StorageRequest request = makeRequest(kFull, kNamed, 1, 1, fits.c_str());
    ASSERT_EQ(vok::Runtime::buildServerModulePath(&request, path), 0);
    EXPECT_EQ(std::char_traits<char16_t>::length(path), 255u);

    // One unit more gives 16 + 236 + 4 = 256, just over the limit. The request only points at the
    // string, which must stay alive until the last call.
    request.serverName = tooLong.c_str();
    EXPECT_EQ(vok::Runtime::buildServerModulePath(&request, path), VOK_E_FAIL);
    // The buffer still held the valid path from the call above, so this shows that a failure
    // empties it rather than leaving a stale or cut-off path.
    EXPECT_EQ(path[0], 0);
    void* slot = nullptr;
    EXPECT_EQ(vokGetConfiguration2(&request, &slot), VOK_E_FAIL);
    EXPECT_EQ(g_Runtime.load()->registrySize(), 0u) << "an overlong path is not registered";
}

TEST_F(StubTest, NullOutputPointerIsRefusedBeforeAnyServer) {
    EXPECT_EQ(vokGetConfiguration(1, 1, nullptr), VOK_E_FAIL);
    StorageRequest request = makeRequest(kFull, kNamed, 1, 1, u"alpha");
    EXPECT_EQ(vokGetConfigurationEx(&request, nullptr), VOK_E_FAIL);
    EXPECT_TRUE(recorderCalls().empty());
}

// Tells whether a server module is loaded by looking for its get entry. The entry has the same
// name in alpha.out as in vokin.out, so the "_vokin" ending does not say which module is present.
bool entryInSymbolTable() {
    char* value = nullptr;
    SYM_TYPE type = 0;
    return symFindByName(sysSymTbl, const_cast<char*>("vokGetConfiguration2_vokin"), &value,
                         &type) == OK;
}

TEST_F(StubTest, LastReleaseUnloadsTheRuntimesModules) {
    // Separate from the one in g_Runtime. It starts without references, so the first addRef
    // answers 1, and it deletes itself when release reaches 0; the test must neither delete it nor
    // touch it afterwards.
    vok::Runtime* runtime = new vok::Runtime();
    EXPECT_EQ(runtime->addRef(), 1u);
    EXPECT_EQ(runtime->addRef(), 2u);
    StorageRequest request = makeRequest(kFull, kNamed, 1, 1, u"alpha");
    vok::ServerModule* module = nullptr;
    ASSERT_EQ(runtime->getServerModule(&request, &module), 0);
    EXPECT_TRUE(entryInSymbolTable());
    EXPECT_EQ(runtime->release(), 1u);
    // One reference is left, so the module has to stay loaded.
    EXPECT_TRUE(entryInSymbolTable());
    EXPECT_EQ(runtime->release(), 0u) << "the runtime destroyed itself";
    EXPECT_FALSE(entryInSymbolTable()) << "its module was unloaded";
}

TEST_F(StubTest, UnusedRoutinesGoThroughTheRuntime) {
    EXPECT_TRUE(isRuntimeAbsent());
    void* block = allocateThroughRuntime(32);
    ASSERT_NE(block, nullptr);
    EXPECT_FALSE(isRuntimeAbsent());
    deallocateThroughRuntime(block);

    char16_t buffer[vok::kModulePathUnits];
    EXPECT_EQ(vok::Runtime::getModuleDirectory(buffer), 0);
    // The path comes with a closing slash, ready for a file name to be appended; g_ModuleDir
    // itself is stored without one.
    EXPECT_EQ(std::u16string(buffer), u"/c/tarva/system/");
    StorageRequest named = makeRequest(kFull, kNamed, 0, 0, u"beta");
    EXPECT_EQ(vok::Runtime::getServerName(&named, buffer), 0);
    EXPECT_EQ(std::u16string(buffer), u"beta");
    EXPECT_EQ(vok::Runtime::getServerName(nullptr, buffer), 1);
    EXPECT_EQ(std::u16string(buffer), u"vokout");
}

/// An entry point with the caller's two values and slot.
using EntryPoint = std::int32_t (*)(std::int32_t, std::int32_t, void**);

// Gives vokGetConfigurationEx the shape of EntryPoint so that it fits the case table. Mask 3
// leaves the name out, which sends the request to the default module.
std::int32_t getConfigurationEx(std::int32_t arg1, std::int32_t arg2, void** slot) {
    StorageRequest request = makeRequest(kFull, 3, arg1, arg2, nullptr);
    return vokGetConfigurationEx(&request, slot);
}

std::int32_t getConfiguration2(std::int32_t arg1, std::int32_t arg2, void** slot) {
    StorageRequest request = makeRequest(kFull, 3, arg1, arg2, nullptr);
    return vokGetConfiguration2(&request, slot);
}

/// A request to a default module whose entries are, or are not, its own.
struct OwnEntryCase {
    // Also becomes the last part of the test's name, so it must be unique and use only characters
    // that GoogleTest accepts in names.
    const char* what;
    const char* root;
    EntryPoint call;
    std::int32_t expected; ///< for arg1 5
    const char* served;    ///< the recorder's name of who answers; null: nobody
};

// GoogleTest finds this by its argument type and prints the case by name in its messages instead
// of dumping its bytes.
void PrintTo(const OwnEntryCase& c, std::ostream* os) {
    *os << c.what;
}

// borrow: vokin.out defines no entry; its shared form links a library that
// defines all three (and answers 0x1234). kept: vokin.out defines all three
// and stays mapped after it is freed, as vokctl's check frees it.
const OwnEntryCase kOwnEntryCases[] = {
    {"LibraryOpenIsNotTheModules", "borrow", vokOpenStorage, 0, nullptr},
    {"LibraryCreateIsNotTheModules", "borrow", vokCreateStorage, 0, nullptr},
    {"LibraryGetIsNotTheModules", "borrow", vokGetConfiguration, VOK_E_FAIL, nullptr},
    {"LibraryGetExIsNotTheModules", "borrow", getConfigurationEx, VOK_E_FAIL, nullptr},
    {"LibraryGet2IsNotTheModules", "borrow", getConfiguration2, VOK_E_FAIL, nullptr},
    {"OpenOfAModuleFreedBeforeButStillMapped", "kept", vokOpenStorage, 5, "kept"},
    {"CreateOfAModuleFreedBeforeButStillMapped", "kept", vokCreateStorage, 5, "kept"},
    {"GetOfAModuleFreedBeforeButStillMapped", "kept", vokGetConfiguration, 5, "kept"},
    {"GetExOfAModuleFreedBeforeButStillMapped", "kept", getConfigurationEx, 5, "kept"},
    {"Get2OfAModuleFreedBeforeButStillMapped", "kept", getConfiguration2, 5, "kept"},
};

// Walks the objects the dynamic linker has mapped and looks for a name ending in "/vokin.out",
// which is 10 characters. Only the ending is compared, because the directory in front depends on
// the target root.
bool vokinOutMapped() {
    int found = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            // A null name is replaced first, since building a std::string from a null pointer is
            // undefined.
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.size() >= 10 && name.compare(name.size() - 10, 10, "/vokin.out") == 0)
                ++*static_cast<int*>(data);
            // Zero tells dl_iterate_phdr to go on to the next object; another value would end the
            // walk.
            return 0;
        },
        &found);
    return found != 0;
}

class OwnEntries : public ::testing::TestWithParam<OwnEntryCase> {};

// Both forms answer alike: an entry is called only where the module defines
// it itself, whatever else the process has mapped.
TEST_P(OwnEntries, OnlyTheModulesOwnEntriesAreCalled) {
    const OwnEntryCase& c = GetParam();
    useTargetRoot(c.root);
    if (std::string(c.root) == "kept") {
        // What vokctl's check does before the stub loads the module.
        const int handle = VxLoadLibraryFromPath("/c/tarva/system/vokin.out", 0);
        ASSERT_NE(handle, 0);
        ASSERT_EQ(VxFreeLibrary(handle, 0), OK);
        // Only the shared form goes through the dynamic linker, so only there can this
        // precondition be checked. If the module had been unmapped, the case would test an
        // ordinary fresh load.
        if (!targetFormRun()) {
            ASSERT_TRUE(vokinOutMapped()) << "the dynamic linker was to keep the module mapped";
        }
    }
    void* slot = nullptr;
    // In the "borrow" cases the linked library would answer 0x1234. Instead the missing entry
    // gives 0, which open and create pass on and the get forms turn into VOK_E_FAIL because the
    // slot is empty. In the "kept" cases arg1 5 comes back.
    EXPECT_EQ(c.call(5, 1, &slot), c.expected);
    std::vector<RecordedCall> calls = recorderCalls();
    if (c.served == nullptr) {
        EXPECT_TRUE(calls.empty()) << calls[0].module << " was called";
        EXPECT_EQ(slot, nullptr);
    } else {
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].module, c.served);
        EXPECT_EQ(calls[0].output, &slot);
        EXPECT_EQ(slot, &g_RecorderMarker);
    }
}

INSTANTIATE_TEST_SUITE_P(DefaultModule, OwnEntries, ::testing::ValuesIn(kOwnEntryCases),
                         [](const ::testing::TestParamInfo<OwnEntryCase>& info) {
                             return std::string(info.param.what);
                         });

} // namespace
