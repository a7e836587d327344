//===- LegacyTest.cpp - The legacy in- and out-of-process components ------===//

#include "Globals.h"
#include "Memory.h"
#include "StubTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Entries of the program itself under the components' names: no component
// that lacks one may be served by it. Each records a call from "program".
extern "C" {
// Drives vokCreateConfiguration and the component loaders against fixture directories picked with
// useTargetRoot, then checks the returned status, the g_ pointers the loader filled and the trace
// text on stdout. The in-process loader looks up seven entries in a fixed order and stops at the
// first one missing. Its first attempt is final, so later loader calls return 0 even after a
// failure. Tests that expect a trace therefore need to start with nothing loaded.
#define VOK_PROGRAM_ENTRY(name)                                                                    \
    __attribute__((visibility("default"))) int32_t name() {                                        \
        recorderAddValue("program", #name, 0);                                                     \
        return 77;                                                                                 \
    }
VOK_PROGRAM_ENTRY(vokinGetConfiguration)
VOK_PROGRAM_ENTRY(vokinCreateStorage)
VOK_PROGRAM_ENTRY(vokinOpenStorage)
VOK_PROGRAM_ENTRY(vokinGetConfiguration2)
VOK_PROGRAM_ENTRY(vokinOpenStorage2)
VOK_PROGRAM_ENTRY(vokinCreateStorage2)
VOK_PROGRAM_ENTRY(vokoutGetConfiguration)
#undef VOK_PROGRAM_ENTRY
__attribute__((visibility("default"))) int32_t vokinCreateConfiguration(int32_t value) {
    // Takes an argument, unlike the entries made by the macro, and records it. The fixture
    // component answers 1000 plus the value, 1005 for 5, so a 77 would show that the program's own
    // entry was called.
    recorderAddValue("program", "vokinCreateConfiguration", value);
    return 77;
}
}

namespace {

class LegacyTest : public ::testing::Test {
protected:
    // Tracing must be on before a loader runs, since most tests here compare its output; the last
    // test overrides the setting.
    void SetUp() override { setenv("VOK_TRACE_FLAGS", "1", 1); }

    /// The trace line the loader prints for line and message.
    static std::string traceLinePattern(int line, const std::string& message) {
        // Despite the method's name this is the exact text, not a regular expression. It contains
        // the calling thread's id, so it matches only if the loader ran on the test's own thread.
        return "Source/Storage/Servers/Stub/vok(" + std::to_string(line) + ") : trace 0 " +
               std::to_string(static_cast<unsigned long>(pthread_self())) + ": " + message + "\n";
    }
};

// Maps a position in the loader's lookup order to the global filled at that step. The numbering
// has to agree with MissingEntry::order; a number outside 1 to 7 gives false.
bool entrySet(int order) {
    switch (order) {
    case 1:
        return g_GetConfig != nullptr;
    case 2:
        return g_CreateStorage != nullptr;
    case 3:
        return g_OpenStorage != nullptr;
    case 4:
        return g_CreateConfig != nullptr;
    case 5:
        return g_GetConfig2 != nullptr;
    case 6:
        return g_OpenStorage2 != nullptr;
    case 7:
        return g_CreateStorage2 != nullptr;
    }
    return false;
}

TEST_F(LegacyTest, CompleteComponentIsLoadedOnceWithEveryEntry) {
    useTargetRoot("main");
    EXPECT_EQ(vokCreateConfiguration(5), 1005);
    for (int order = 1; order <= 7; ++order)
        EXPECT_TRUE(entrySet(order)) << "entry " << order;
    ka::tov::osdep::SharedLibrary* loaded = g_InProcessComponent;
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(vokCreateConfiguration(6), 1006);
    // With the component in place the loader answers 0 and must keep the same object, which the
    // pointer comparison below confirms.
    EXPECT_EQ(loadInProcessComponent(), 0);
    EXPECT_EQ(g_InProcessComponent, loaded);
    std::vector<RecordedCall> calls = callsTo("vokin.dll");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].value, 5);
    EXPECT_EQ(calls[1].value, 6);
}

/// Unloads the component and clears its globals, as before the first call.
void forgetInProcessComponent() {
    // The entry pointers lead into the unloaded module, so all seven are cleared along with it.
    // Deleting null is harmless when the failed call never stored a component.
    delete g_InProcessComponent;
    g_InProcessComponent = nullptr;
    g_GetConfig = g_CreateStorage = g_OpenStorage = nullptr;
    g_GetConfig2 = g_OpenStorage2 = g_CreateStorage2 = nullptr;
    g_CreateConfig = nullptr;
}

TEST_F(LegacyTest, FirstCallThatRaisesLeavesTheComponentToTheNextCall) {
    // The nth allocation of a first call fails, for every n: a call that
    // raises std::bad_alloc stores nothing, so the next call loads and
    // resolves the component.
    useTargetRoot("main");
    std::uint32_t raisedCalls = 0;
    // Ends at the first nth larger than the number of allocations a first call makes: nothing
    // fires then, and the call must succeed.
    for (std::uint32_t nth = 1;; ++nth) {
        std::int32_t status = 0;
        bool raised = false;
        bool fired;
        {
            // The scope covers only the call under test; the follow-up call has to run with
            // allocation working again.
            ka::tov::AllocationFailure fail(nth);
            try {
                status = vokCreateConfiguration(5);
            } catch (const std::bad_alloc&) {
                raised = true;
            }
            fired = fail.fired();
        }
        if (!fired) {
            EXPECT_EQ(status, 1005) << "every allocation succeeded";
            break;
        }
        // A failure can fire without an exception reaching the test; such a call gets no check of
        // its own.
        if (raised) {
            ++raisedCalls;
            EXPECT_EQ(vokCreateConfiguration(6), 1006) << "after allocation " << nth << " raised";
        }
        // Without this the next round would meet a loaded component and no longer count the
        // allocations of a first call.
        forgetInProcessComponent();
        ASSERT_LT(nth, 1000u);
    }
    // Keeps the test from passing without one raised exception, in which case the recovery was not
    // exercised.
    EXPECT_GT(raisedCalls, 0u);
}

TEST_F(LegacyTest, MissingComponentIsTracedOnceAndNotRetried) {
    useTargetRoot("empty");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(vokCreateConfiguration(1), VOK_E_FAIL);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              traceLinePattern(208, "failed to load in-process implementation "
                                    "\"/c/tarva/system/vokin.dll\""));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(vokCreateConfiguration(1), VOK_E_FAIL) << "g_CreateConfig stays null";
    // Here 0 means that no new attempt was made, not that a component is present.
    EXPECT_EQ(loadInProcessComponent(), 0) << "a failed attempt is final";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_CreateConfig, nullptr);
}

// One row per entry: its lookup position, the source line number expected in the trace, and the
// name looked up.
struct MissingEntry {
    int order;
    int line;
    const char* symbol;
};

class LegacyMissingEntryTest : public LegacyTest,
                               public ::testing::WithParamInterface<MissingEntry> {};

TEST_P(LegacyMissingEntryTest, StopsAtTheFirstMissingEntry) {
    const MissingEntry& missing = GetParam();
    // Position 3, for example, selects the root "lack3", where vokinOpenStorage is the missing
    // entry.
    useTargetRoot(("lack" + std::to_string(missing.order)).c_str());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(loadInProcessComponent(), VOK_E_FAIL);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              traceLinePattern(missing.line, std::string("failed to find in-process entry \"") +
                                                 missing.symbol + "\""));
    // For order 3, entries 1 and 2 stay set while 3 to 7 remain null: the loader does not undo
    // what it already stored.
    for (int order = 1; order <= 7; ++order)
        EXPECT_EQ(entrySet(order), order < missing.order) << "entry " << order;
    EXPECT_EQ(loadInProcessComponent(), 0);
}

TEST_P(LegacyMissingEntryTest, ComponentStaysRefusedForGood) {
    const MissingEntry& missing = GetParam();
    useTargetRoot(("lack" + std::to_string(missing.order)).c_str());
    ::testing::internal::CaptureStdout();
    // With order 5, 6 or 7 g_CreateConfig is already set when the loader gives up, yet the call
    // must fail. A non-null pointer alone does not mean that the component was accepted.
    EXPECT_EQ(vokCreateConfiguration(5), VOK_E_FAIL);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              traceLinePattern(missing.line, std::string("failed to find in-process entry \"") +
                                                 missing.symbol + "\""));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(vokCreateConfiguration(6), VOK_E_FAIL) << "the second call too";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "reported by the first call only";
    // No entry may have run, neither the component's nor the program's. The message indexes the
    // list only when the check fails, when it has an element.
    EXPECT_TRUE(recorderCalls().empty()) << recorderCalls()[0].module << " was called";
    // The loader's own answers and the globals stay as the first call left them.
    EXPECT_EQ(loadInProcessComponent(), 0);
    for (int order = 1; order <= 7; ++order)
        EXPECT_EQ(entrySet(order), order < missing.order) << "entry " << order;
}

// The line numbers must follow the loader's trace calls, and the order column must follow
// entrySet.
INSTANTIATE_TEST_SUITE_P(EveryEntry, LegacyMissingEntryTest,
                         ::testing::Values(MissingEntry{1, 149, "vokinGetConfiguration"},
                                           MissingEntry{2, 156, "vokinCreateStorage"},
                                           MissingEntry{3, 164, "vokinOpenStorage"},
                                           MissingEntry{4, 172, "vokinCreateConfiguration"},
                                           MissingEntry{5, 181, "vokinGetConfiguration2"},
                                           MissingEntry{6, 189, "vokinOpenStorage2"},
                                           MissingEntry{7, 197, "vokinCreateStorage2"}),
                         [](const ::testing::TestParamInfo<MissingEntry>& info) {
                             // The symbols serve as test names because they are unique and
                             // alphanumeric, as gtest requires.
                             return std::string(info.param.symbol);
                         });

TEST_F(LegacyTest, CreateConfigurationWithoutItsEntryFails) {
    useTargetRoot("lack3");
    // The lookup stops at entry 3, before reaching vokinCreateConfiguration at 4, so that pointer
    // stays null for both calls.
    EXPECT_EQ(vokCreateConfiguration(1), VOK_E_FAIL);
    EXPECT_EQ(vokCreateConfiguration(1), VOK_E_FAIL);
    EXPECT_NE(g_GetConfig, nullptr);
    EXPECT_NE(g_CreateStorage, nullptr);
    EXPECT_EQ(g_CreateConfig, nullptr);
}

TEST_F(LegacyTest, OutOfProcessSelectorChoosesTheComponent) {
    useTargetRoot("main");
    EXPECT_EQ(loadOutOfProcessComponent(1), 0);
    EXPECT_NE(g_OutOfProcessGetter, nullptr);
    // Selector 0 as a first call under this root fails, as the next test shows; 0 here proves that
    // the earlier load is kept.
    EXPECT_EQ(loadOutOfProcessComponent(0), 0) << "loaded once, whatever the selector";
}

TEST_F(LegacyTest, OutOfProcessWithoutItsEntryIsTracedAtLine99) {
    useTargetRoot("main");
    ::testing::internal::CaptureStdout();
    // The program exports a function of this very name, so the failure also shows that the lookup
    // does not fall back to it.
    EXPECT_EQ(loadOutOfProcessComponent(0), VOK_E_FAIL);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              traceLinePattern(99, "failed to find out-of-process entry "
                                   "\"vokoutGetConfiguration\""));
}

TEST_F(LegacyTest, MissingOutOfProcessComponentIsTracedAtLine109) {
    useTargetRoot("empty");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(loadOutOfProcessComponent(1), VOK_E_FAIL);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              traceLinePattern(109, "failed to load out-of-process implementation "
                                    "\"/c/tarva/system/vokout.dll\""));
}

TEST_F(LegacyTest, TraceFlagsZeroSilenceTheLoader) {
    // Replaces the value from SetUp. Only the trace disappears; the failure status is still
    // returned.
    setenv("VOK_TRACE_FLAGS", "0", 1);
    useTargetRoot("empty");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(loadInProcessComponent(), VOK_E_FAIL);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

} // namespace
