//===- ConcurrencyTest.cpp - The guard, the registry lock, first loads ----===//

#include "Globals.h"
#include "Runtime.h"
#include "StubTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kNamed = VOK_MASK_ARG1 | VOK_MASK_ARG2 | VOK_MASK_SERVER_NAME;
constexpr int kBoundedWaitMs = 20000;

/// Starts count threads that wait at a common gate and then run body(i).
void runTogether(int count, const std::function<void(int)>& body) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            body(i);
        });
    while (ready.load() != count)
        std::this_thread::yield();
    go = true;
    for (std::thread& t : threads)
        t.join();
}

TEST(StubConcurrency, GuardHoldsBackOpenWhileConfigurationProceeds) {
    useTargetRoot("blocking");
    std::thread holder([] {
        void* slot = nullptr;
        vokOpenStorage(1, 0, &slot);
    });
    ASSERT_TRUE(recorderWaitBlocked(kBoundedWaitMs)) << "the blocking open entry was reached";

    // A configuration request runs without the guard while the open is in the server.
    void* slot = nullptr;
    EXPECT_EQ(vokGetConfiguration(3, 1, &slot), 3);

    // A second open waits for the guard: it reaches the server only after the release.
    std::atomic<bool> secondDone{false};
    std::thread second([&] {
        void* other = nullptr;
        vokOpenStorage(2, 0, &other);
        secondDone = true;
    });
    // Give the second task time to get as far as it can; if the guard let it
    // through, its entry would be recorded now.
    for (int i = 0; i < 50 && callsTo("vokin").size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    for (const RecordedCall& call : recorderCalls())
        EXPECT_NE(call.arg1, 2) << call.entry << " reached while the first open holds the guard";
    EXPECT_FALSE(secondDone.load());
    recorderRelease();
    holder.join();
    second.join();

    std::vector<std::string> order;
    for (const RecordedCall& call : recorderCalls())
        order.push_back(call.entry + ":" + std::to_string(call.arg1));
    // The first open leaves the server before the second one enters it.
    std::vector<std::string> opens;
    for (const std::string& e : order)
        if (e.rfind("open", 0) == 0)
            opens.push_back(e);
    EXPECT_EQ(opens,
              (std::vector<std::string>{"open-enter:1", "open:1", "open-enter:2", "open:2"}));
}

/// Time given to a task that should be held back to get as far as it can; if
/// nothing holds it, it is done or has reached a server well within this.
void letOthersRun() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

/// Whether any recorded call carries arg1 == value.
bool reached(std::int32_t value) {
    for (const RecordedCall& call : recorderCalls())
        if (call.arg1 == value)
            return true;
    return false;
}

TEST(StubConcurrency, CreateKeepsTheGuardWhileItsServerRuns) {
    useTargetRoot("blocking");
    std::thread holder([] {
        void* slot = nullptr;
        vokCreateStorage(1, 0, &slot);
    });
    ASSERT_TRUE(recorderWaitBlocked(kBoundedWaitMs)) << "the blocking create entry was reached";

    std::atomic<int> done{0};
    std::thread open([&] {
        void* slot = nullptr;
        vokOpenStorage(2, 0, &slot);
        ++done;
    });
    std::thread create([&] {
        void* slot = nullptr;
        vokCreateStorage(3, 0, &slot);
        ++done;
    });
    // Configuration requests still run: the server is not simply stuck.
    void* slot = nullptr;
    EXPECT_EQ(vokGetConfiguration(4, 1, &slot), 4);
    letOthersRun();
    EXPECT_FALSE(reached(2)) << "an open reached a server while a create was in one";
    EXPECT_FALSE(reached(3)) << "a second create reached a server while a create was in one";
    EXPECT_EQ(done.load(), 0);

    recorderRelease();
    holder.join();
    open.join();
    create.join();
    EXPECT_TRUE(reached(2));
    EXPECT_TRUE(reached(3));
}

TEST(StubConcurrency, InitializeAndFinalizeWaitForAnOpenInItsServer) {
    useTargetRoot("blocking");
    std::thread holder([] {
        void* slot = nullptr;
        vokOpenStorage(1, 0, &slot);
    });
    ASSERT_TRUE(recorderWaitBlocked(kBoundedWaitMs)) << "the blocking open entry was reached";

    std::atomic<bool> initialized{false};
    std::atomic<bool> finalized{false};
    std::thread initialize([&] {
        vokInitialize();
        initialized = true;
    });
    std::thread finalize([&] {
        vokFinalize();
        finalized = true;
    });
    letOthersRun();
    EXPECT_FALSE(initialized.load()) << "vokInitialize returned while an open was in its server";
    EXPECT_FALSE(finalized.load()) << "vokFinalize returned while an open was in its server";

    recorderRelease();
    holder.join();
    initialize.join();
    finalize.join();
    EXPECT_TRUE(initialized.load());
    EXPECT_TRUE(finalized.load());
    EXPECT_EQ(g_Runtime.load()->referenceCount(), 2u) << "the open's and the initialize's";
}

TEST(StubConcurrency, ServerCallingBackIntoOpenDoesNotBlock) {
    useTargetRoot("reentrant");
    void* slot = nullptr;
    EXPECT_EQ(vokOpenStorage(1, 0, &slot), 1);
    std::vector<RecordedCall> calls = callsTo("vokin");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].entry, "open");
    EXPECT_EQ(calls[0].arg1, 2) << "the inner call ran first, from the same task";
    EXPECT_EQ(calls[1].entry, "inner-ok");
    EXPECT_EQ(calls[2].entry, "open");
}

TEST(StubConcurrency, ManyTasksLoadEachPathOnce) {
    useTargetRoot("main");
    // Spellings of one module share its record whichever comes first.
    const char16_t* names[] = {u"alpha", u"ALPHA", u"missing", u"MISSING", nullptr};
    ::testing::internal::CaptureStdout();
    std::atomic<int> wrong{0};
    runTogether(8, [&](int i) {
        for (int round = 0; round < 20; ++round) {
            const char16_t* name = names[(i + round) % 5];
            StorageRequest request = makeRequest(sizeof(StorageRequest), kNamed, 1, 1, name);
            void* slot = nullptr;
            std::int32_t expected =
                (name == nullptr || name[0] == u'a' || name[0] == u'A') ? 1 : VOK_E_FAIL;
            if (vokGetConfiguration2(&request, &slot) != expected)
                ++wrong;
        }
    });
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(printed,
                ::testing::MatchesRegex("Failed to load /c/tarva/system/(missing|MISSING)\\.out"))
        << "the missing module was tried once";
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(g_Runtime.load()->registrySize(), 3u);
    EXPECT_EQ(g_Runtime.load()->referenceCount(), 1u) << "the runtime was created once";
}

#if defined(__SANITIZE_THREAD__)
#define VOK_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VOK_TEST_TSAN 1
#endif
#endif

#ifdef VOK_TEST_TSAN
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

/// Writes of a task that changes a caller's request on purpose while the
/// stub reads it: ThreadSanitizer is told not to report them.
class DeliberateRace {
public:
#ifdef VOK_TEST_TSAN
    DeliberateRace() {
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
    ~DeliberateRace() {
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    }
#endif
};

TEST(StubConcurrency, NameChangedByAnotherTaskIsRoutedAsChecked) {
    // Another task keeps turning one unit of a long plain name into "/" and
    // the name pointer into null and back. Whatever a request sees, the name
    // it routes with is the one it checked: only the plain name and the
    // default module are ever registered, and nothing crashes.
    useTargetRoot("main");
    vokInitialize();
    std::u16string plain(200, u'x');
    std::vector<char16_t> name(plain.begin(), plain.end());
    name.push_back(0);
    StorageRequest request = makeRequest(sizeof(StorageRequest), kNamed, 1, 1, name.data());
    std::atomic<bool> stop{false};
    std::atomic<bool> started{false};
    std::thread changer([&] {
        DeliberateRace race;
        (void)race;
        volatile char16_t* unit = &name[100];
        const char16_t* volatile* pointer = &request.serverName;
        started = true;
        while (!stop.load(std::memory_order_relaxed)) {
            for (int i = 0; i < 64; ++i) {
                *unit = u'/';
                *unit = u'x';
            }
            *pointer = nullptr;
            *pointer = name.data();
        }
    });
    while (!started.load())
        std::this_thread::yield();
    ::testing::internal::CaptureStdout();
    int plainAnswers = 0;
    for (int i = 0; i < 300000; ++i) {
        void* slot = nullptr;
        std::int32_t status = vokGetConfiguration2(&request, &slot);
        if (status == 1)
            ++plainAnswers; // the default module served a null name
        else if (status != VOK_E_FAIL)
            ADD_FAILURE() << "status " << status;
    }
    stop = true;
    changer.join();
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Failed to load /c/tarva/system/" + std::string(200, 'x') + ".out");
    EXPECT_LE(g_Runtime.load()->registrySize(), 2u) << "the plain name and vokin.out only";
    (void)plainAnswers;
}

TEST(StubConcurrency, FirstCreateConfigurationsLoadTheComponentOnce) {
    setenv("VOK_TRACE_FLAGS", "1", 1);
    useTargetRoot("empty");
    ::testing::internal::CaptureStdout();
    runTogether(8, [](int) { vokCreateConfiguration(1); });
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("failed to load in-process"), out.rfind("failed to load in-process")) << out;
    EXPECT_NE(out.find("failed to load in-process"), std::string::npos) << out;
}

TEST(StubConcurrency, ConcurrentFirstCallsShareTheLoadedComponent) {
    useTargetRoot("main");
    std::atomic<int> wrong{0};
    runTogether(8, [&](int i) {
        if (vokCreateConfiguration(i) != 1000 + i)
            ++wrong;
    });
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(callsTo("vokin.dll").size(), 8u);
}

} // namespace
