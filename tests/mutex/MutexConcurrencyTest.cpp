//===- MutexConcurrencyTest.cpp - Mutex across tasks ----------------------===//

#include "OtherTask.h"

#include "Mutex.h"
#include "osdep/OsMutex.h"

#include <taskLib.h>
#include <vxHostKernel.h>

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using ka::tov::Mutex;
using ka::tov::MutexLock;
using vok_test::OtherTask;

namespace {

// Checks who may take, hold and release a Mutex when several tasks use it. The test's own thread
// is one task, and OtherTask objects or plain threads act as the others. Most tests set up a hold,
// probe it from another task with tryLock, then compare the count and owner kept by the underlying
// OsMutex. Locks are given back by the task that took them, since an unlock from elsewhere is
// expected to change nothing.
TEST(MutexAcrossTasks, NestedLocksHoldOffAnotherTaskUntilTheLastUnlock) {
    Mutex mutex;
    OtherTask waiter;
    OtherTask prober;
    mutex.lock();
    mutex.lock();
    mutex.lock();

    // Posted rather than run, because this lock has to wait while the test goes on to release its
    // three holds.
    auto acquired = waiter.post([&] {
        mutex.lock();
        bool mine = mutex.isLockedByCaller();
        mutex.unlock();
        return mine;
    });
    // A separate task probes, as the waiter is occupied by its blocking lock. The zero timeout
    // only polls the future, so the loop never waits for it.
    for (int left = 3; left >= 1; --left) {
        EXPECT_FALSE(prober.run([&] { return mutex.tryLock(); })) << left << " locks left";
        EXPECT_EQ(acquired.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
            << left << " locks left";
        EXPECT_TRUE(mutex.isLockedByCaller());
        mutex.unlock();
    }
    EXPECT_TRUE(vok_test::waitBounded(acquired));
    EXPECT_FALSE(mutex.isLockedByCaller());
    // The waiter unlocks before it returns its result, so once the future is ready no hold is
    // left.
    EXPECT_EQ(mutex.getOsMutex().getCount(), 0);
}

// One starting state for tryLock: how many holds the caller and the other task have, and whether
// the take should succeed. No case gives holds to both, as the second task's lock would block.
struct TryLockCase {
    const char* name;
    int heldByCaller;
    int heldByOther;
    bool taken;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const TryLockCase& c, std::ostream* os) {
    *os << c.name;
}

class MutexTryLock : public ::testing::TestWithParam<TryLockCase> {};

// Sets up the holds, tries one more take, and checks that success adds one hold for the caller
// while refusal leaves count and owner as they were. HeldTwiceByCaller goes from 2 to 3 and back
// to 2, then the closing loops bring it to 0.
TEST_P(MutexTryLock, TakesOnlyAFreeMutexOrTheCallersOwn) {
    const TryLockCase& c = GetParam();
    Mutex mutex;
    OtherTask other;
    for (int i = 0; i < c.heldByCaller; ++i)
        mutex.lock();
    // The id is returned even when the other task takes no lock, but it is compared only in the
    // refused cases, where that task must be the owner.
    int otherId = other.run([&] {
        for (int i = 0; i < c.heldByOther; ++i)
            mutex.lock();
        return taskIdSelf();
    });
    const int countBefore = mutex.getOsMutex().getCount();
    const int ownerBefore = mutex.getOsMutex().getOwner();

    EXPECT_EQ(mutex.tryLock(), c.taken);
    if (c.taken) {
        EXPECT_EQ(mutex.getOsMutex().getCount(), countBefore + 1);
        EXPECT_EQ(mutex.getOsMutex().getOwner(), taskIdSelf());
        mutex.unlock();
    } else {
        EXPECT_EQ(mutex.getOsMutex().getCount(), countBefore);
        EXPECT_EQ(mutex.getOsMutex().getOwner(), ownerBefore);
        EXPECT_EQ(ownerBefore, otherId);
    }

    for (int i = 0; i < c.heldByCaller; ++i)
        mutex.unlock();
    // These unlocks must run in the other task, because only the holder's unlock lowers the count.
    other.run([&] {
        for (int i = 0; i < c.heldByOther; ++i)
            mutex.unlock();
    });
    EXPECT_EQ(mutex.getOsMutex().getCount(), 0);
}

const TryLockCase kTryLockCases[] = {
    {"Free", 0, 0, true},
    {"HeldByCaller", 1, 0, true},
    {"HeldTwiceByCaller", 2, 0, true},
    {"HeldByOther", 0, 1, false},
    {"HeldTwiceByOther", 0, 2, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, MutexTryLock, ::testing::ValuesIn(kTryLockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same mutex gives different answers depending on which task asks. This relies on holder
// running every operation in one task, so that its lock in one run is still its own in the next.
TEST(MutexAcrossTasks, IsLockedByCallerOnlyInTheHoldingTask) {
    Mutex mutex;
    OtherTask holder;
    OtherTask other;
    EXPECT_FALSE(holder.run([&] { return mutex.isLockedByCaller(); }));
    EXPECT_TRUE(holder.run([&] {
        mutex.lock();
        return mutex.isLockedByCaller();
    }));
    EXPECT_FALSE(mutex.isLockedByCaller());
    EXPECT_FALSE(other.run([&] { return mutex.isLockedByCaller(); }));
    holder.run([&] { mutex.unlock(); });
    EXPECT_FALSE(holder.run([&] { return mutex.isLockedByCaller(); }));
}

TEST(MutexAcrossTasks, UnlockByATaskThatDoesNotHoldItChangesNothing) {
    Mutex mutex;
    OtherTask other;
    mutex.lock();
    mutex.lock();
    // The caller's two holds must survive this, so the count stays 2 and the other task is still
    // refused.
    other.run([&] { mutex.unlock(); });
    EXPECT_EQ(mutex.getOsMutex().getCount(), 2);
    EXPECT_EQ(mutex.getOsMutex().getOwner(), taskIdSelf());
    EXPECT_FALSE(other.run([&] { return mutex.tryLock(); }));
    mutex.unlock();
    mutex.unlock();
    // Two unlocks match the two locks, so the mutex is free here and the other task can take it
    // and give it back.
    EXPECT_TRUE(other.run([&] {
        bool taken = mutex.tryLock();
        mutex.unlock();
        return taken;
    }));
}

// A take by tryLock nests like one by lock: the holder gives the lock back
// once per take, whichever call took it, before another task gets it.
TEST(MutexAcrossTasks, EveryNestedTakeHoldsOffAnotherTaskUntilGivenBack) {
    enum Op { Lock, TryLock, Unlock };
    struct Case {
        const char* name;
        std::vector<Op> steps;
    } cases[] = {
        {"lock, tryLock, unlock, unlock", {Lock, TryLock, Unlock, Unlock}},
        {"tryLock, tryLock, unlock, unlock", {TryLock, TryLock, Unlock, Unlock}},
        {"tryLock, lock, unlock, unlock", {TryLock, Lock, Unlock, Unlock}},
        {"lock, tryLock, tryLock, unlock x3", {Lock, TryLock, TryLock, Unlock, Unlock, Unlock}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mutex mutex;
        OtherTask other;
        // Models the count the mutex should have after each step. For "lock, tryLock, tryLock,
        // unlock x3" it runs 1, 2, 3, 2, 1, 0, so only the last step lets the other task in.
        int held = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            switch (c.steps[i]) {
            case Lock:
                mutex.lock();
                ++held;
                break;
            case TryLock:
                EXPECT_TRUE(mutex.tryLock()) << "step " << i;
                ++held;
                break;
            case Unlock:
                mutex.unlock();
                --held;
                break;
            }
            // A successful probe is undone at once, so that it neither disturbs the count checked
            // below nor blocks the next step.
            const bool otherTakes = other.run([&] {
                const bool taken = mutex.tryLock();
                if (taken)
                    mutex.unlock();
                return taken;
            });
            EXPECT_EQ(otherTakes, held == 0) << "after step " << i << ", " << held << " held";
            EXPECT_EQ(mutex.getOsMutex().getCount(), held) << "step " << i;
        }
    }
}

// A lock whose semaphore take fails holds nothing, so it records no hold:
// another task takes the mutex at once, and the caller's unlock gives back
// nothing it does not have.
TEST(MutexAcrossTasks, LockWhoseTakeFailsLeavesTheMutexFree) {
    Mutex mutex;
    OtherTask other;
    // Asks for a single failed take, which the lock right after it uses up, leaving the other
    // task's lock to succeed.
    vxKernelFailSemTakes(1);
    mutex.lock();
    EXPECT_FALSE(mutex.isLockedByCaller());
    EXPECT_EQ(mutex.getOsMutex().getCount(), 0);
    EXPECT_EQ(mutex.getOsMutex().getOwner(), 0);

    // The task keeps the mutex after returning its id, so that the caller's unlock below is tried
    // against a mutex someone else holds.
    auto took = other.post([&] {
        mutex.lock();
        return taskIdSelf();
    });
    const int otherId = vok_test::waitBounded(took);
    EXPECT_EQ(mutex.getOsMutex().getOwner(), otherId);
    mutex.unlock(); // not the holder: nothing changes
    EXPECT_EQ(mutex.getOsMutex().getCount(), 1);
    EXPECT_EQ(mutex.getOsMutex().getOwner(), otherId);
    other.run([&] { mutex.unlock(); });

    // The failure is used up: the next lock takes the mutex.
    mutex.lock();
    EXPECT_TRUE(mutex.isLockedByCaller());
    EXPECT_EQ(mutex.getOsMutex().getCount(), 1);
    mutex.unlock();
    EXPECT_EQ(mutex.getOsMutex().getCount(), 0);
}

// Tasks that start together and increment a plain counter under nested
// MutexLocks: a lock that let two tasks in at once would lose increments
// (and ThreadSanitizer would report the race).
TEST(MutexAcrossTasks, ContendingTasksAreSerialized) {
    constexpr int kTasks = 4;
    constexpr int kRounds = 2000;
    Mutex mutex;
    long counter = 0;
    // Counted inside the threads and checked after the joins. Like counter, it is a plain variable
    // that only the mutex protects.
    int wrongOwner = 0;

    std::mutex startLock;
    std::condition_variable start;
    int ready = 0;
    std::vector<std::thread> tasks;
    for (int t = 0; t < kTasks; ++t)
        tasks.emplace_back([&] {
            {
                // A start gate: each thread counts itself in and waits until all four have
                // arrived, so that they contend from the first round. The predicate is checked
                // under startLock, so a thread arriving last passes straight through and no wakeup
                // is missed.
                std::unique_lock<std::mutex> guard(startLock);
                ++ready;
                start.notify_all();
                start.wait(guard, [&] { return ready == kTasks; });
            }
            for (int round = 0; round < kRounds; ++round) {
                MutexLock outer(mutex);
                MutexLock inner(mutex);
                // Both guards are held here, so the count must be exactly 2 and the owner this
                // thread.
                if (!mutex.isLockedByCaller() || mutex.getOsMutex().getCount() != 2)
                    ++wrongOwner;
                ++counter;
            }
        });
    for (auto& task : tasks)
        task.join();

    // 4 tasks times 2000 rounds makes 8000. Reading the plain counters is free of races because
    // every thread has been joined.
    EXPECT_EQ(counter, static_cast<long>(kTasks) * kRounds);
    EXPECT_EQ(wrongOwner, 0);
    EXPECT_EQ(mutex.getOsMutex().getCount(), 0);
    EXPECT_EQ(mutex.getOsMutex().getOwner(), 0);
}

} // namespace
