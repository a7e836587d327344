//===- SemaphoreTest.cpp - Mutex semaphores and task identity -------------===//

#include "OtherTask.h"

#include <semLib.h>
#include <sysLib.h>
#include <taskLib.h>
#include <vxHostKernel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <dlfcn.h>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

// The wall clock as the kernel library reads it can be stepped by a test:
// this program's clock_gettime comes before the C library's for every
// library it loads.
namespace {
// Whole seconds added to each wall-clock reading; 0 leaves the clock as it is. It is atomic
// because other threads may read the clock while a test stores a step. The whole process shares
// it, so a test that sets it must put it back to 0.
std::atomic<int> g_wallClockStep{0};
}

extern "C" int clock_gettime(clockid_t clock, timespec* now) noexcept {
    using Call = int (*)(clockid_t, timespec*);
    // RTLD_NEXT finds the next definition after this program's own, which is the real one. Calling
    // clock_gettime by name here would recurse without end.
    static const Call real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "clock_gettime"));
    const int rc = real(clock, now);
    // Only CLOCK_REALTIME moves. The monotonic clock passes through unchanged, so a test can still
    // measure true elapsed time while a step is in force.
    if (rc == 0 && clock == CLOCK_REALTIME)
        now->tv_sec += static_cast<time_t>(g_wallClockStep.load());
    return rc;
}

using vok_test::OtherTask;

namespace {

constexpr int kModuleOptions = SEM_Q_PRIORITY | SEM_DELETE_SAFE | SEM_INVERSION_SAFE;

// Gives each test a fresh, free mutex semaphore. The test body acts as one task and each OtherTask
// as another, which is how ownership is exercised. A test must end with the semaphore free or held
// by its own thread, because a delete is refused while another task holds it and TearDown expects
// OK.
class Semaphore : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on a null
    // semaphore.
    void SetUp() override { ASSERT_NE(sem, nullptr); }
    void TearDown() override { EXPECT_EQ(semDelete(sem), OK); }

    // The take runs in the other task, so that task becomes the owner. The matching give must go
    // through giveIn with the same OtherTask.
    STATUS takeIn(OtherTask& task, int timeout) {
        return task.run([this, timeout] { return semTake(sem, timeout); });
    }
    STATUS giveIn(OtherTask& task) {
        return task.run([this] { return semGive(sem); });
    }

    SEM_ID sem = semMCreate(kModuleOptions);
};

TEST_F(Semaphore, OwnerTakesAgainAndOthersWaitUntilTheLastGive) {
    OtherTask other;
    for (int depth = 1; depth <= 3; ++depth) {
        // The second take uses NO_WAIT to show that a nested take by the owner succeeds without
        // any need to wait.
        ASSERT_EQ(semTake(sem, depth == 2 ? NO_WAIT : WAIT_FOREVER), OK) << "take " << depth;
    }
    for (int left = 3; left >= 1; --left) {
        // The probe comes before each give, so the last one runs with a single take left and must
        // still fail.
        EXPECT_EQ(takeIn(other, NO_WAIT), ERROR) << left << " takes left";
        ASSERT_EQ(semGive(sem), OK);
    }
    EXPECT_EQ(takeIn(other, NO_WAIT), OK);
    EXPECT_EQ(giveIn(other), OK);
}

TEST_F(Semaphore, BlockedTakeProceedsWhenTheOwnerGivesBack) {
    OtherTask other;
    ASSERT_EQ(semTake(sem, WAIT_FOREVER), OK);
    ASSERT_EQ(semTake(sem, WAIT_FOREVER), OK);
    // post hands back a future at once, so this thread can go on to give while the take is
    // pending.
    auto taken = other.post([this] { return semTake(sem, WAIT_FOREVER); });
    ASSERT_EQ(semGive(sem), OK);
    // One of two takes is still outstanding. Whether the other task has blocked already or not yet
    // started, its future cannot be ready.
    EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    ASSERT_EQ(semGive(sem), OK);
    EXPECT_EQ(vok_test::waitBounded(taken), OK);
    EXPECT_EQ(giveIn(other), OK);
}

// One row of the timeout table: whether another task holds the semaphore first, the timeout in
// ticks for the test's own take, and the status that take must return.
struct TimeoutCase {
    const char* name;
    bool heldByOther;
    int timeout;
    STATUS expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const TimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

class SemaphoreTimeout : public Semaphore, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(SemaphoreTimeout, TakeWaitsAtMostItsTimeout) {
    const TimeoutCase& c = GetParam();
    OtherTask other;
    if (c.heldByOther) {
        ASSERT_EQ(takeIn(other, WAIT_FOREVER), OK);
    }

    // Timing starts after the other task has its hold, so the set-up does not count as waiting.
    auto start = std::chrono::steady_clock::now();
    STATUS result = semTake(sem, c.timeout);
    auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(result, c.expected);
    if (c.heldByOther && c.timeout > 0) {
        // A timed-out take has waited its ticks, not given up at once.
        auto ticks = std::chrono::microseconds(1000000LL * c.timeout / sysClkRateGet());
        // At 60 ticks a second, three ticks would be 1000000 * 3 / 60 = 50000 microseconds. There
        // is only a lower bound, as a busy host may wake the thread late.
        EXPECT_GE(waited, ticks);
    }
    if (result == OK) {
        EXPECT_EQ(semGive(sem), OK);
    }
    // The holder has to give from its own task before TearDown can delete the semaphore.
    if (c.heldByOther) {
        EXPECT_EQ(giveIn(other), OK);
    }
}

// The last row uses a free semaphore, so its ERROR can only come from the timeout value itself.
const TimeoutCase kTimeoutCases[] = {
    {"FreeNoWait", false, NO_WAIT, OK},
    {"FreeFinite", false, 5, OK},
    {"FreeForever", false, WAIT_FOREVER, OK},
    {"HeldNoWait", true, NO_WAIT, ERROR},
    {"HeldOneTick", true, 1, ERROR},
    {"HeldThreeTicks", true, 3, ERROR},
    {"NegativeTimeoutRefused", false, -2, ERROR},
};

INSTANTIATE_TEST_SUITE_P(Cases, SemaphoreTimeout, ::testing::ValuesIn(kTimeoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A timeout counts ticks: a step of the wall clock just before the take
// neither cuts the wait short (a step back) nor stretches it beyond the
// other task's give a second later (a step forward).
class SemaphoreWallClockStep : public Semaphore, public ::testing::WithParamInterface<int> {};

TEST_P(SemaphoreWallClockStep, TimedTakeWaitsItsTicksWhateverTheWallClockDoes) {
    // If the library resolved another clock_gettime, the step would never reach it and the test
    // would pass without testing anything.
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "clock_gettime"), reinterpret_cast<void*>(&clock_gettime))
        << "the test's clock is not the one the kernel library reads";
    OtherTask holder;
    ASSERT_EQ(takeIn(holder, WAIT_FOREVER), OK);
    // The give after one second ends a take that waits too long. Such a take then returns OK and
    // fails the check instead of hanging for an hour.
    auto given = holder.post([this] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return semGive(sem);
    });

    // A take that worked out a wall-clock deadline from the stepped reading would get one an hour
    // in the past with -3600 and return at once, or an hour ahead with 3600.
    g_wallClockStep = GetParam();
    auto start = std::chrono::steady_clock::now();
    STATUS result = semTake(sem, 3);
    const long long waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
    // Reset before the checks, so that the step does not leak into later tests.
    g_wallClockStep = 0;

    EXPECT_EQ(result, ERROR) << "the take outlasted its three ticks";
    EXPECT_GE(waitedMs, 50);
    // 900 ms lies below the holder's one-second sleep, so a take that ended only because of the
    // give is caught here too.
    EXPECT_LT(waitedMs, 900);
    EXPECT_EQ(vok_test::waitBounded(given), OK);
}

INSTANTIATE_TEST_SUITE_P(Steps, SemaphoreWallClockStep, ::testing::Values(-3600, 3600),
                         [](const auto& info) {
                             return std::string(info.param < 0 ? "OneHourBack" : "OneHourOn");
                         });

TEST_F(Semaphore, FiniteTakeSucceedsWhenGivenBackInTime) {
    OtherTask other;
    ASSERT_EQ(takeIn(other, WAIT_FOREVER), OK);
    auto given = other.post([this] { return semGive(sem); });
    // Sixty seconds' worth of ticks is a generous limit for a slow host. The take must succeed
    // whether the give comes before it or during it.
    EXPECT_EQ(semTake(sem, 60 * sysClkRateGet()), OK);
    EXPECT_EQ(vok_test::waitBounded(given), OK);
    EXPECT_EQ(semGive(sem), OK);
}

// The hand-off that priority-inheritance futexes get wrong under user-mode
// emulation: a take that timed out, then a contended take and a give.
TEST_F(Semaphore, ContendedTakeAfterATimedOutTakeCompletes) {
    OtherTask holder;
    OtherTask waiter;
    ASSERT_EQ(takeIn(holder, WAIT_FOREVER), OK);
    EXPECT_EQ(semTake(sem, 1), ERROR);
    auto taken = waiter.post([this] { return semTake(sem, WAIT_FOREVER); });
    EXPECT_EQ(giveIn(holder), OK);
    EXPECT_EQ(vok_test::waitBounded(taken), OK);
    EXPECT_EQ(giveIn(waiter), OK);
    // A take without waiting proves that the whole hand-off left the semaphore free.
    EXPECT_EQ(semTake(sem, NO_WAIT), OK);
    EXPECT_EQ(semGive(sem), OK);
}

TEST_F(Semaphore, GiveByANonOwnerFailsAndChangesNothing) {
    OtherTask owner;
    OtherTask third;
    EXPECT_EQ(semGive(sem), ERROR) << "give of a free semaphore";
    EXPECT_EQ(semTake(sem, NO_WAIT), OK) << "the failed give left it free";
    EXPECT_EQ(semGive(sem), OK);

    ASSERT_EQ(takeIn(owner, WAIT_FOREVER), OK);
    EXPECT_EQ(semGive(sem), ERROR);
    EXPECT_EQ(giveIn(third), ERROR);
    // Two failed gives, one from this thread and one from the third task, must not have released
    // the owner's hold.
    EXPECT_EQ(takeIn(third, NO_WAIT), ERROR) << "still held by its owner";
    EXPECT_EQ(giveIn(owner), OK);
    EXPECT_EQ(giveIn(owner), ERROR) << "one take, one give";
    EXPECT_EQ(takeIn(third, NO_WAIT), OK);
    EXPECT_EQ(giveIn(third), OK);
}

TEST(SemaphoreDelete, FreeOrOwnedByTheCallerIsDeleted) {
    SEM_ID free = semMCreate(kModuleOptions);
    ASSERT_NE(free, nullptr);
    EXPECT_EQ(semDelete(free), OK);

    SEM_ID owned = semMCreate(kModuleOptions);
    ASSERT_NE(owned, nullptr);
    // Taken twice and never given, to show that the owner may delete at a depth above one.
    ASSERT_EQ(semTake(owned, WAIT_FOREVER), OK);
    ASSERT_EQ(semTake(owned, WAIT_FOREVER), OK);
    EXPECT_EQ(semDelete(owned), OK);
}

TEST_F(Semaphore, DeleteOfOneHeldByAnotherTaskIsRefused) {
    OtherTask owner;
    ASSERT_EQ(takeIn(owner, WAIT_FOREVER), OK);
    EXPECT_EQ(semDelete(sem), ERROR);
    // This is a nested take, so the owner now holds two and must give twice.
    EXPECT_EQ(takeIn(owner, NO_WAIT), OK) << "still usable by its owner";
    EXPECT_EQ(giveIn(owner), OK);
    EXPECT_EQ(giveIn(owner), OK);
}

TEST(SemaphoreArguments, NullIdentifierIsAnError) {
    EXPECT_EQ(semTake(nullptr, WAIT_FOREVER), ERROR);
    EXPECT_EQ(semTake(nullptr, NO_WAIT), ERROR);
    EXPECT_EQ(semGive(nullptr), ERROR);
    EXPECT_EQ(semDelete(nullptr), ERROR);
}

struct OptionCase {
    int options;
    bool created;
};

TEST(SemaphoreArguments, CreateAcceptsOnlyKnownOptions) {
    const OptionCase cases[] = {
        {SEM_Q_FIFO, true},
        {SEM_Q_PRIORITY, true},
        {SEM_Q_PRIORITY | SEM_DELETE_SAFE, true},
        {kModuleOptions, true},
        {SEM_INVERSION_SAFE, false}, // needs SEM_Q_PRIORITY
        {SEM_DELETE_SAFE | SEM_INVERSION_SAFE, false},
        {0x2, false},
        {kModuleOptions | 0x10, false},
    };
    for (const OptionCase& c : cases) {
        SEM_ID sem = semMCreate(c.options);
        EXPECT_EQ(sem != nullptr, c.created) << "options 0x" << std::hex << c.options;
        // Only a created semaphore is deleted; a refused set of options yields null.
        if (sem != nullptr) {
            EXPECT_EQ(semDelete(sem), OK);
        }
    }
}

TEST(SemaphoreArguments, InjectedCreateFailuresAreCountedDown) {
    // The next two creates fail and the third works. The count must be used up here, or a later
    // test's create would fail instead.
    vxKernelFailSemCreates(2);
    EXPECT_EQ(semMCreate(kModuleOptions), nullptr);
    EXPECT_EQ(semMCreate(kModuleOptions), nullptr);
    SEM_ID sem = semMCreate(kModuleOptions);
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(semDelete(sem), OK);
}

TEST(KernelBuild, PriorityInheritanceFollowsTheBuildOption) {
    EXPECT_EQ(vxKernelPriorityInheritance(), VOK_EXPECT_PRIORITY_INHERITANCE);
}

TEST(TaskIdentity, EachThreadHasItsOwnStableNonZeroIdentifier) {
    constexpr int kThreads = 4;
    // Both vectors have their full size before any thread starts, so each thread writes only its
    // own elements and needs no lock.
    std::vector<int> first(kThreads), second(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            first[i] = taskIdSelf();
            second[i] = taskIdSelf();
        });
    for (auto& t : threads)
        t.join();
    // A thread started after the others ended gets a new identifier too.
    int later = 0;
    std::thread([&] { later = taskIdSelf(); }).join();

    std::set<int> seen{taskIdSelf(), later};
    EXPECT_NE(taskIdSelf(), 0);
    EXPECT_NE(later, 0);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_NE(first[i], 0);
        EXPECT_EQ(first[i], second[i]);
        seen.insert(first[i]);
    }
    // Four threads, the later one and the test's own make six. Any shared identifier would
    // collapse in the set and lower the count.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads + 2));
}

} // namespace
