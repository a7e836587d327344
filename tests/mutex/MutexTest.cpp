//===- MutexTest.cpp - Mutex and MutexLock within one task ----------------===//

#include "Mutex.h"
#include "osdep/OsMutex.h"

#include <taskLib.h>
#include <vxHostKernel.h>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

using ka::tov::Mutex;
using ka::tov::MutexLock;

namespace {

// Checks, from a single task, that a mutex's owner and count follow each take and give, that a
// scoped lock gives back only what it took, and how creation and destruction behave. A table of
// steps drives runSteps, which performs one operation at a time and then compares the state read
// through getOsMutex. The scope tests read that same state around nested MutexLock objects. Tests
// of refused calls first arm a number of kernel failures, which the following semaphore calls use
// up, so the arming must come right before the call meant to fail.
enum class Op { Lock, TryLock, Unlock };

struct Step {
    Op op;
    bool taken; // what tryLock returns; ignored for the other operations
    bool owned; // owner is the caller afterwards (otherwise 0)
    int count;
};

const char* nameOf(Op op) {
    return op == Op::Lock ? "lock" : op == Op::TryLock ? "tryLock" : "unlock";
}

// State carries over from one step to the next, so a row's expected values depend on all rows
// before it, and the first row here assumes a free mutex. The checks do not stop the run: one
// wrong count can also show up in later steps, and the lowest reported index is the place to look.
void runSteps(Mutex& mutex, const Step* begin, const Step* end) {
    int index = 0;
    for (const Step* step = begin; step != end; ++step, ++index) {
        switch (step->op) {
        case Op::Lock:
            mutex.lock();
            break;
        case Op::TryLock:
            EXPECT_EQ(mutex.tryLock(), step->taken) << "step " << index;
            break;
        case Op::Unlock:
            mutex.unlock();
            break;
        }
        const auto& os = mutex.getOsMutex();
        EXPECT_EQ(os.getOwner(), step->owned ? taskIdSelf() : 0)
            << "owner after step " << index << " (" << nameOf(step->op) << ")";
        EXPECT_EQ(os.getCount(), step->count)
            << "count after step " << index << " (" << nameOf(step->op) << ")";
        EXPECT_EQ(mutex.isLockedByCaller(), step->owned) << "step " << index;
    }
}

// The count is the nesting depth. After two locks it is 2, the first unlock leaves the caller as
// owner with 1, and only the second clears the owner. A tryLock by the owner succeeds and nests in
// the same way, so two of them and a lock reach 3.
TEST(MutexBookkeeping, OwnerAndCountFollowEachTakeAndGive) {
    const Step steps[] = {
        {Op::Lock, true, true, 1},
        {Op::Lock, true, true, 2},
        {Op::Unlock, true, true, 1},
        {Op::Unlock, true, false, 0},
        {Op::TryLock, true, true, 1},
        {Op::TryLock, true, true, 2},
        {Op::Lock, true, true, 3},
        {Op::Unlock, true, true, 2},
        {Op::Unlock, true, true, 1},
        {Op::Unlock, true, false, 0},
        // An unlock too many finds the lock free and changes nothing.
        {Op::Unlock, true, false, 0},
        {Op::Lock, true, true, 1},
        {Op::Unlock, true, false, 0},
    };
    Mutex plain;
    runSteps(plain, std::begin(steps), std::end(steps));
    Mutex withArgument(false); // the argument changes nothing
    runSteps(withArgument, std::begin(steps), std::end(steps));
}

TEST(MutexBookkeeping, NewMutexIsFree) {
    Mutex mutex;
    EXPECT_EQ(mutex.getOsMutex().getOwner(), 0);
    EXPECT_EQ(mutex.getOsMutex().getCount(), 0);
    EXPECT_FALSE(mutex.isLockedByCaller());
}

TEST(MutexLockScope, ExceptionLeavingTheScopeGivesTheMutexBack) {
    Mutex mutex;
    EXPECT_THROW(
        {
            MutexLock outer(mutex);
            try {
                MutexLock inner(mutex);
                EXPECT_EQ(mutex.getOsMutex().getCount(), 2);
                // Unwinding destroys inner before the handler runs, so the count has already
                // dropped from 2 to 1 there.
                throw std::runtime_error("inner");
            } catch (const std::runtime_error&) {
                EXPECT_EQ(mutex.getOsMutex().getCount(), 1) << "only the inner lock is given back";
                EXPECT_TRUE(mutex.isLockedByCaller());
            }
            throw std::logic_error("outer");
        },
        std::logic_error);
    // The outer lock was destroyed while logic_error left the block, before EXPECT_THROW caught
    // it.
    EXPECT_EQ(mutex.getOsMutex().getCount(), 0);
    EXPECT_EQ(mutex.getOsMutex().getOwner(), 0);
    EXPECT_FALSE(mutex.isLockedByCaller());
}

TEST(MutexLockScope, NormalEndOfScopeGivesTheMutexBack) {
    Mutex mutex;
    {
        MutexLock lock(mutex);
        EXPECT_TRUE(mutex.isLockedByCaller());
    }
    EXPECT_EQ(mutex.getOsMutex().getCount(), 0);
    EXPECT_FALSE(mutex.isLockedByCaller());
}

TEST(MutexLockScope, RefusedTakeGivesBackNothingAtTheEndOfItsScope) {
    Mutex mutex;
    {
        MutexLock outer(mutex);
        EXPECT_TRUE(outer.held());
        {
            // Armed only after outer has its take; any earlier and outer would be the one refused.
            vxKernelFailSemTakes(1);
            MutexLock inner(mutex);
            EXPECT_FALSE(inner.held());
            EXPECT_EQ(mutex.getOsMutex().getCount(), 1) << "the refused take is not counted";
        }
        EXPECT_TRUE(mutex.isLockedByCaller()) << "the outer take is still the caller's";
        // If inner's destructor unlocked despite the refusal, the count would be 0 here and
        // outer's take would be lost.
        EXPECT_EQ(mutex.getOsMutex().getCount(), 1);
    }
    EXPECT_EQ(mutex.getOsMutex().getCount(), 0);
    EXPECT_FALSE(mutex.isLockedByCaller());
}

TEST(MutexCreation, FailingSemaphoreCreationRaisesBadAlloc) {
    vxKernelFailSemCreates(1);
    EXPECT_THROW(Mutex(), std::bad_alloc);
    // One armed failure covers one creation, so it is armed again for the OsMutex built on its
    // own.
    vxKernelFailSemCreates(1);
    EXPECT_THROW(ka::tov::osdep::OsMutex(), std::bad_alloc);
    // The failures are used up: the next one is made and works.
    Mutex mutex;
    mutex.lock();
    EXPECT_TRUE(mutex.isLockedByCaller());
    mutex.unlock();
}

TEST(MutexCreation, DestroyingAMutexTheCallerHoldsReleasesIt) {
    // Whatever its state, the destructor deletes the semaphore; under the
    // leak checker this shows nothing is left behind.
    auto mutex = std::make_unique<Mutex>();
    mutex->lock();
    mutex->lock();
    // Destroys the mutex at count 2, with no unlock before it.
    mutex.reset();
    SUCCEED();
}

} // namespace
