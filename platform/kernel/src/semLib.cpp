//===- semLib.cpp - Mutex semaphores on POSIX threads ---------------------===//
//
// A semaphore is a non-recursive pthread mutex plus the owner's task id and
// its depth of takes. The owner's repeated takes and gives only change the
// depth; the pthread mutex is locked on the first take and unlocked on the
// last give. The owner field is written only by the task that holds the
// mutex (its own id on the first take, 0 before the last give), so a task
// that reads its own id there owns the semaphore.
//===----------------------------------------------------------------------===//

#include "Schedule.h"

#include <semLib.h>
#include <taskLib.h>
#include <vxHostKernel.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <limits>
#include <new>
#include <pthread.h>
#include <sched.h>

#ifndef VX_KERNEL_PRIORITY_INHERITANCE
#define VX_KERNEL_PRIORITY_INHERITANCE 1
#endif

struct vxHostSemaphore {
    pthread_mutex_t mutex;
    std::atomic<int> owner{0};
    // Takes not yet given back; read and written only by the owner.
    unsigned depth = 0;
    // Tasks in a waiting take, spinning or blocked, so that semDelete can
    // refuse. On a line of its own: waiters count themselves in and out
    // while the owner works on the fields above.
    alignas(64) std::atomic<int> waiters{0};
};

namespace {

constexpr int kKnownOptions = SEM_Q_PRIORITY | SEM_DELETE_SAFE | SEM_INVERSION_SAFE;

std::atomic<int> g_failSemCreates{0};
std::atomic<int> g_failSemTakes{0};
// Takes that succeed before the injected failures begin.
std::atomic<int> g_passSemTakes{0};

bool probePriorityInheritance() {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return false;
    bool ok = pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

bool priorityInheritance() {
    static const bool inForce = VX_KERNEL_PRIORITY_INHERITANCE && probePriorityInheritance();
    return inForce;
}

bool consumeInjectedFailure(std::atomic<int>& failures) {
    int left = failures.load(std::memory_order_relaxed);
    while (left > 0) {
        if (failures.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return true;
    }
    return false;
}

// A tick is 1/60 s, rounded up to whole nanoseconds, so that a wait of n
// ticks is never shorter than n sixtieths of a second.
long long nanosFor(int ticks) {
    return (static_cast<long long>(ticks) * 1000000000LL + 59) / 60;
}

// The time on clock after nanos more nanoseconds. A 32-bit time_t cannot
// hold every deadline; then the wait is as long as it can be.
timespec deadlineAfter(clockid_t clock, long long nanos) {
    timespec now;
    clock_gettime(clock, &now);
    nanos += now.tv_nsec;
    long long seconds = static_cast<long long>(now.tv_sec) + nanos / 1000000000LL;
    timespec deadline;
    if (seconds > static_cast<long long>(std::numeric_limits<time_t>::max())) {
        deadline.tv_sec = std::numeric_limits<time_t>::max();
        deadline.tv_nsec = 999999999L;
    } else {
        deadline.tv_sec = static_cast<time_t>(seconds);
        deadline.tv_nsec = static_cast<long>(nanos % 1000000000LL);
    }
    return deadline;
}

// Locks the mutex unless the monotonic clock passes deadline first. A
// timeout counts ticks, so a step of the wall clock must neither cut the
// wait short nor stretch it. A priority-inheritance mutex on a kernel that
// cannot wait for one on the monotonic clock (EINVAL, before Linux 5.14)
// waits out the time left on the wall clock instead.
int lockBefore(pthread_mutex_t* mutex, const timespec& deadline) {
    int rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
    if (rc != EINVAL)
        return rc;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long left = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000000000LL +
                     (deadline.tv_nsec - now.tv_nsec);
    const timespec wallDeadline = deadlineAfter(CLOCK_REALTIME, left > 0 ? left : 0);
    return pthread_mutex_timedlock(mutex, &wallDeadline);
}

// A waiting take first looks for a free mutex, for kSpinPauses pauses (some
// tens of microseconds) and then kSpinYields yields of the processor, and
// only then blocks in the kernel. A short hold is so handed over without a
// sleep and a wake-up. Blocking early costs more than the wake-up: once a
// waiter is queued in the kernel, every give goes through the kernel, and
// with priority inheritance nobody can take the mutex between the give and
// the queued waiter's wake-up, so tasks arriving meanwhile queue up too.
constexpr int kSpinPauses = 2000;
constexpr int kSpinYields = 200;

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Tries the mutex whenever the owner field says it is free; 0 when taken.
// After a lost try the pauses before the next one double (up to 64), so
// that the spinning tasks do not all fight over the mutex at each give. The
// yields after the pauses leave the processor to a holder that may have
// lost its own.
int spinForMutex(SEM_ID sem) {
    int backoff = 1;
    for (int spent = 0; spent < kSpinPauses;) {
        if (sem->owner.load(std::memory_order_relaxed) == 0) {
            if (pthread_mutex_trylock(&sem->mutex) == 0)
                return 0;
            for (int i = 0; i < backoff; ++i)
                spinPause();
            spent += backoff;
            if (backoff < 64)
                backoff *= 2;
            continue;
        }
        spinPause();
        ++spent;
    }
    for (int i = 0; i < kSpinYields; ++i) {
        sched_yield();
        if (sem->owner.load(std::memory_order_relaxed) == 0 &&
            pthread_mutex_trylock(&sem->mutex) == 0)
            return 0;
    }
    return EBUSY;
}

// Spins, then blocks on the pthread mutex, counted as a waiter for semDelete
// throughout.
int waitForMutex(SEM_ID sem, int timeout) {
    sem->waiters.fetch_add(1, std::memory_order_relaxed);
    // A finite wait ends at the same deadline, spin included.
    timespec deadline{};
    if (timeout != WAIT_FOREVER)
        deadline = deadlineAfter(CLOCK_MONOTONIC, nanosFor(timeout));
    int rc = spinForMutex(sem);
    if (rc != 0) {
        if (timeout == WAIT_FOREVER)
            rc = pthread_mutex_lock(&sem->mutex);
        else
            rc = lockBefore(&sem->mutex, deadline);
    }
    sem->waiters.fetch_sub(1, std::memory_order_relaxed);
    return rc;
}

// A take in a controlled run: a semaphore that another task holds makes the
// task wait in the run instead of blocking its thread. Only the task that
// holds the turn runs, so a free semaphore's mutex is free as well.
STATUS controlledTake(SEM_ID sem, int timeout, int self) {
    vxschedule::point(VX_POINT_SEM_TAKE, sem);
    for (;;) {
        const int owner = sem->owner.load(std::memory_order_relaxed);
        if (owner == self) {
            if (sem->depth == UINT_MAX)
                return ERROR;
            ++sem->depth;
            return OK;
        }
        if (owner == 0 && pthread_mutex_trylock(&sem->mutex) == 0) {
            sem->depth = 1;
            sem->owner.store(self, std::memory_order_relaxed);
            return OK;
        }
        if (timeout == NO_WAIT)
            return ERROR;
        sem->waiters.fetch_add(1, std::memory_order_relaxed);
        const bool timedOut =
            vxschedule::wait(VX_WAIT_SEMAPHORE, sem, owner, timeout != WAIT_FOREVER);
        sem->waiters.fetch_sub(1, std::memory_order_relaxed);
        if (timedOut)
            return ERROR;
    }
}

} // namespace

extern "C" int vxKernelPriorityInheritance(void) {
    return priorityInheritance() ? 1 : 0;
}

extern "C" void vxKernelFailSemCreates(int count) {
    g_failSemCreates.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

extern "C" void vxKernelFailSemTakes(int count) {
    vxKernelFailSemTakesAfter(0, count);
}

extern "C" void vxKernelFailSemTakesAfter(int pass, int count) {
    g_failSemTakes.store(0, std::memory_order_relaxed);
    g_passSemTakes.store(pass > 0 ? pass : 0, std::memory_order_relaxed);
    g_failSemTakes.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

extern "C" SEM_ID semMCreate(int options) {
    if ((options & ~kKnownOptions) != 0)
        return nullptr;
    if ((options & SEM_INVERSION_SAFE) != 0 && (options & SEM_Q_PRIORITY) == 0)
        return nullptr;
    if (consumeInjectedFailure(g_failSemCreates))
        return nullptr;

    SEM_ID sem = new (std::nothrow) vxHostSemaphore;
    if (sem == nullptr)
        return nullptr;
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        delete sem;
        return nullptr;
    }
    bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK) == 0;
    if (ok && (options & SEM_INVERSION_SAFE) != 0 && priorityInheritance())
        ok = pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT) == 0;
    if (ok)
        ok = pthread_mutex_init(&sem->mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    if (!ok) {
        delete sem;
        return nullptr;
    }
    vxschedule::created(sem);
    return sem;
}

extern "C" STATUS semTake(SEM_ID semId, int timeout) {
    if (semId == nullptr || timeout < WAIT_FOREVER)
        return ERROR;
    if (vxschedule::takeProbe(semId))
        return ERROR;
    if (g_failSemTakes.load(std::memory_order_relaxed) > 0 &&
        !consumeInjectedFailure(g_passSemTakes) && consumeInjectedFailure(g_failSemTakes))
        return ERROR;
    int self = taskIdSelf();
    if (vxschedule::controlsCaller())
        return controlledTake(semId, timeout, self);
    if (semId->owner.load(std::memory_order_relaxed) == self) {
        if (semId->depth == UINT_MAX)
            return ERROR;
        ++semId->depth;
        return OK;
    }
    int rc =
        timeout == NO_WAIT ? pthread_mutex_trylock(&semId->mutex) : waitForMutex(semId, timeout);
    if (rc != 0)
        return ERROR;
    semId->depth = 1;
    semId->owner.store(self, std::memory_order_relaxed);
    return OK;
}

extern "C" STATUS semGive(SEM_ID semId) {
    if (semId == nullptr)
        return ERROR;
    vxschedule::point(VX_POINT_SEM_GIVE, semId);
    if (semId->owner.load(std::memory_order_relaxed) != taskIdSelf())
        return ERROR;
    if (--semId->depth > 0)
        return OK;
    semId->owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&semId->mutex);
    vxschedule::wake(semId);
    return OK;
}

extern "C" STATUS semDelete(SEM_ID semId) {
    if (semId == nullptr)
        return ERROR;
    vxschedule::point(VX_POINT_SEM_DELETE, semId);
    bool tookHere = false;
    if (semId->owner.load(std::memory_order_relaxed) != taskIdSelf()) {
        if (pthread_mutex_trylock(&semId->mutex) != 0)
            return ERROR; // another task holds it
        tookHere = true;
    }
    if (semId->waiters.load(std::memory_order_relaxed) != 0) {
        if (tookHere)
            pthread_mutex_unlock(&semId->mutex);
        return ERROR;
    }
    semId->owner.store(0, std::memory_order_relaxed);
    semId->depth = 0;
    pthread_mutex_unlock(&semId->mutex);
    pthread_mutex_destroy(&semId->mutex);
    delete semId;
    return OK;
}
