//===- LoadingTest.cpp - Module constructors that call back into the stub -===//
//
// The fixture root "ctor" holds a plain vokin.out beside modules whose
// constructors route to their own path (selfload), take the module's guard
// through vokInitialize (guardctor), or wait until the test lets them go on
// (slowload). A test that would deadlock on wrong code fails after a bounded
// wait and ends its process, so ctest never waits for it.
//===----------------------------------------------------------------------===//

#include "Globals.h"
#include "Runtime.h"
#include "StubTestSupport.h"
#include "osdep/OsMutex.h"

#include <vxHostKernel.h>
#include <vxHostLoader.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::uint32_t kFull = sizeof(StorageRequest);
constexpr std::uint32_t kNamed = VOK_MASK_ARG1 | VOK_MASK_ARG2 | VOK_MASK_SERVER_NAME;
constexpr int kBoundedWaitMs = 10000;

/// A task started before any module loads (starting a thread while another
/// one is inside the system loader could wait for the loader's lock), which
/// runs one job when told and reports whether it finished in time.
class Task {
public:
    Task() : m_Thread([this] { serve(); }) {}
    ~Task() {
        if (m_Thread.joinable())
            m_Thread.join();
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    void run(std::function<std::int32_t()> job) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Job = std::move(job);
        m_Changed.notify_all();
    }
    /// False when the job has not finished after ms milliseconds.
    bool finishedWithin(int ms) {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_Done; });
    }
    std::int32_t result() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Result;
    }

private:
    void serve() {
        std::function<std::int32_t()> job;
        {
            std::unique_lock<std::mutex> lock(m_Lock);
            m_Changed.wait(lock, [this] { return static_cast<bool>(m_Job); });
            job = m_Job;
        }
        std::int32_t result = job();
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Result = result;
        m_Done = true;
        m_Changed.notify_all();
    }

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::function<std::int32_t()> m_Job;
    bool m_Done = false;
    std::int32_t m_Result = 0;
    std::thread m_Thread;
};

/// Ends the process when a task is stuck: its threads can never be joined.
void requireFinished(Task& task, const char* what) {
    if (task.finishedWithin(kBoundedWaitMs))
        return;
    std::fprintf(stderr, "deadlock: %s did not finish within %d ms\n", what, kBoundedWaitMs);
    std::fflush(nullptr);
    std::_Exit(1);
}

/// Waits until the fixture module has recorded entry; false after the bounded wait.
bool waitForCall(const char* module, const char* entry) {
    for (int waited = 0; waited < kBoundedWaitMs; waited += 2) {
        for (const RecordedCall& call : callsTo(module))
            if (call.entry == entry)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

std::int32_t getNamed(const char16_t* name, std::int32_t arg1) {
    StorageRequest request = makeRequest(kFull, kNamed, arg1, 1, name);
    void* slot = nullptr;
    return vokGetConfigurationEx(&request, &slot);
}

std::int32_t getDefault(std::int32_t arg1) {
    void* slot = nullptr;
    return vokGetConfiguration(arg1, 1, &slot);
}

TEST(ModuleLoading, ConstructorRoutingToItsOwnPathFailsAtOnceAndCallerGetsTheRegisteredRecord) {
    useTargetRoot("ctor");
    Task caller;
    caller.run([] { return getNamed(u"selfload", 4); });
    requireFinished(caller, "a load whose constructor routes to its own path");
    EXPECT_EQ(caller.result(), 4);

    std::vector<RecordedCall> calls = callsTo("selfload");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].entry, "ctor-self");
    EXPECT_EQ(calls[0].value, VOK_E_FAIL) << "the constructor's request for its own path";
    EXPECT_EQ(calls[1].entry, "get");

    // One record, the one the first caller was served by, serves every later call.
    vok::Runtime* runtime = g_Runtime.load();
    EXPECT_EQ(runtime->registrySize(), 1u);
    vok::ServerModule* record = runtime->findRegistered(u"/c/tarva/system/selfload.out");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->status(), 0);
    EXPECT_EQ(getNamed(u"SelfLoad", 5), 5);
    EXPECT_EQ(callsTo("selfload").size(), 3u);
}

TEST(ModuleLoading, EntryMissingFromAModuleIsNotTakenFromOneItsConstructorLoaded) {
    // nestnocreate.out lacks the create entry; while it loads, its
    // constructor's request loads vokin.out, which defines one.
    useTargetRoot("ctor");
    ASSERT_EQ(getNamed(u"nestnocreate", 2), 2);
    std::vector<RecordedCall> calls = callsTo("nestnocreate");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].entry, "ctor-route");
    EXPECT_EQ(calls[0].value, 1) << "vokin.out served the constructor";

    vok::ServerModule* nested =
        g_Runtime.load()->findRegistered(u"/c/tarva/system/nestnocreate.out");
    ASSERT_NE(nested, nullptr);
    recorderClear();
    StorageRequest request = makeRequest(kFull, kNamed, 6, 1, u"nestnocreate");
    void* slot = nullptr;
    EXPECT_EQ(nested->createStorage(&request, &slot), 0);
    EXPECT_EQ(slot, nullptr);
    EXPECT_TRUE(recorderCalls().empty()) << recorderCalls()[0].module << " was called";
    EXPECT_EQ(nested->openStorage(&request, &slot), 6) << "its own entries are its own";
}

TEST(ModuleLoading, SlowLoadHoldsBackOnlyRequestsForItsOwnPath) {
    useTargetRoot("ctor");
    ASSERT_EQ(getDefault(1), 1) << "vokin.out loaded before the slow load starts";
    Task loader, other, samePath;

    loader.run([] { return getNamed(u"slowload", 6); });
    ASSERT_TRUE(recorderWaitBlocked(kBoundedWaitMs)) << "the constructor was reached";

    other.run([] { return getDefault(3); });
    requireFinished(other, "a request for a loaded module during another module's load");
    EXPECT_EQ(other.result(), 3);

    samePath.run([] { return getNamed(u"SLOWLOAD", 7); });
    EXPECT_FALSE(samePath.finishedWithin(100)) << "a request for the loading path waits";

    recorderRelease();
    requireFinished(loader, "the slow load");
    requireFinished(samePath, "the request waiting for the slow load");
    EXPECT_EQ(loader.result(), 6);
    EXPECT_EQ(samePath.result(), 7) << "served by the module the other task loaded";

    std::vector<RecordedCall> calls = callsTo("slowload");
    ASSERT_EQ(calls.size(), 3u) << "the constructor ran once";
    EXPECT_EQ(calls[0].entry, "ctor-enter");
    EXPECT_EQ(g_Runtime.load()->registrySize(), 2u);
}

TEST(ModuleLoading, ConstructorRequestingAPathAnotherTaskIsLoadingDoesNotDeadlock) {
    // slowroute.out's constructor requests the default vokin.out, which the
    // other task's first request is loading meanwhile.
    useTargetRoot("ctor");
    ASSERT_EQ(vokInitialize(), 0) << "the runtime exists before the tasks run";
    Task loader, other;
    loader.run([] { return getNamed(u"slowroute", 6); });
    ASSERT_TRUE(recorderWaitBlocked(kBoundedWaitMs)) << "the constructor was reached";
    other.run([] { return getDefault(3); });
    EXPECT_FALSE(other.finishedWithin(100)) << "the default waits while a load runs";

    recorderRelease();
    requireFinished(loader, "a load whose constructor requests a path another task is loading");
    requireFinished(other, "a first request for the default module during that load");
    EXPECT_EQ(loader.result(), 6);
    EXPECT_EQ(other.result(), 3);
    std::vector<RecordedCall> calls = callsTo("slowroute");
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[1].entry, "ctor-route");
    EXPECT_EQ(calls[1].value, 1) << "the constructor was served by vokin.out";
    EXPECT_EQ(g_Runtime.load()->registrySize(), 2u);
}

/// Kernel takes that succeed, then the number that fail, from the start of
/// a request whose module's constructor routes to its own path.
struct FailedTakes {
    int pass;
    int fail;
};

void PrintTo(const FailedTakes& c, std::ostream* os) {
    *os << c.pass << " takes pass, then " << c.fail << " fail";
}

class ModuleLoadingWithFailedTakes : public ::testing::TestWithParam<FailedTakes> {};

TEST_P(ModuleLoadingWithFailedTakes, FailTheRequestInsteadOfSpinning) {
    useTargetRoot("ctor");
    ASSERT_EQ(getDefault(1), 1) << "the runtime and the default exist";
    Task caller;
    vxKernelFailSemTakesAfter(GetParam().pass, GetParam().fail);
    caller.run([] { return getNamed(u"selfload", 4); });
    requireFinished(caller, "a request whose lock takes the kernel refused");
    vxKernelFailSemTakes(0);
    EXPECT_TRUE(caller.result() == 4 || caller.result() == VOK_E_FAIL) << caller.result();

    // Nothing is left half-made: the path is served from now on.
    EXPECT_EQ(getNamed(u"selfload", 5), 5);
    EXPECT_EQ(getNamed(u"SELFLOAD", 7), 7);
}

INSTANTIATE_TEST_SUITE_P(EachTakeOfTheLoad, ModuleLoadingWithFailedTakes,
                         ::testing::Values(FailedTakes{0, 1}, FailedTakes{0, 2}, FailedTakes{1, 1},
                                           FailedTakes{2, 1}, FailedTakes{3, 1}, FailedTakes{4, 1},
                                           FailedTakes{5, 1}, FailedTakes{6, 2}),
                         [](const ::testing::TestParamInfo<FailedTakes>& info) {
                             return "Pass" + std::to_string(info.param.pass) + "Fail" +
                                    std::to_string(info.param.fail);
                         });

TEST(ModuleLoading, RaisingConstructorIsAFailedLoadWithItsReason) {
    useTargetRoot("ctor");
    ASSERT_EQ(vokInitialize(), 0);
    Task caller;
    struct Outcome {
        std::int32_t first = 0;
        std::int32_t again = 0;
        std::string reason;
    } outcome;
    caller.run([&outcome] {
        outcome.first = getNamed(u"raisector", 4);
        outcome.reason = vxLoaderLastError();
        outcome.again = getNamed(u"RaiseCtor", 5);
        return 0;
    });
    requireFinished(caller, "a load whose constructor raises");
    EXPECT_EQ(outcome.first, VOK_E_FAIL) << "no exception leaves the entry point";
    EXPECT_NE(outcome.reason.find("constructor raised"), std::string::npos) << outcome.reason;
    EXPECT_EQ(outcome.again, VOK_E_FAIL) << "the failed record answers for the path";
    EXPECT_EQ(callsTo("raisector").size(), 1u) << "the constructor ran once";
    // The exception went through the C library's dlopen, whose loader lock
    // the caller's task keeps: this task's own exit would wait for it.
    std::fflush(nullptr);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(ModuleLoading, NamedPipeAtAModulePathIsAFailedLoadNotAHang) {
    char root[] = "/tmp/vok-stub-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    std::string dir = root;
    for (const char* part : {"/c", "/tarva", "/system"}) {
        dir += part;
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    }
    ASSERT_EQ(mkfifo((dir + "/pipe.out").c_str(), 0600), 0);
    setenv("VOK_TARGET_ROOT", root, 1);
    Task caller;
    caller.run([] { return getNamed(u"pipe", 4); });
    requireFinished(caller, "a request whose module path is a named pipe");
    EXPECT_EQ(caller.result(), VOK_E_FAIL);
    unlink((dir + "/pipe.out").c_str());
    for (; dir != root; dir.resize(dir.rfind('/')))
        rmdir(dir.c_str());
    rmdir(root);
}

TEST(ModuleLoading, ConstructorTakingTheGuardDoesNotBlockAnOpenOfALoadedModule) {
    useTargetRoot("ctor");
    ASSERT_EQ(getDefault(1), 1) << "vokin.out loaded before the guard is taken";
    Task opener, loader;

    // The opener holds the guard, as an open request does for its whole
    // call, until the constructor waits for it; then its open routes.
    opener.run([] {
        ka::tov::MutexLock guard(m_Guard);
        void* slot = nullptr;
        if (!waitForCall("guardctor", "ctor-enter"))
            return -1;
        return vokOpenStorage(3, 0, &slot);
    });
    while (m_Guard.getOsMutex().getCount() == 0)
        std::this_thread::yield();
    loader.run([] { return getNamed(u"guardctor", 8); });

    requireFinished(opener, "an open of a loaded module while a constructor waits for the guard");
    EXPECT_EQ(opener.result(), 3);
    requireFinished(loader, "the load whose constructor takes the guard");
    EXPECT_EQ(loader.result(), 8);
    ASSERT_TRUE(waitForCall("guardctor", "ctor-done"));
    EXPECT_EQ(g_Runtime.load()->referenceCount(), 2u) << "the constructor's vokInitialize";
}

} // namespace
