//===- osdep/OsMutex.cpp - Recursive mutex on a kernel semaphore ----------===//
//
// The kernel's mutex semaphore is itself recursive; owner and count are
// bookkeeping beside it. Both are written only by the task that holds the
// semaphore. Other tasks read owner (isLockedByCaller) without taking it, so
// the fields are atomic; relaxed order suffices because a task can only ever
// find its own identifier there while it holds the lock.
//===----------------------------------------------------------------------===//

#include "osdep/OsMutex.h"

#include "Memory.h"

#include <semLib.h>
#include <taskLib.h>

#include <atomic>
#include <new>

namespace ka {
namespace tov {
namespace osdep {

struct OsMutex::State {
    SEM_ID semaphore = nullptr;
    std::atomic<std::int32_t> owner{0};
    std::atomic<std::int32_t> count{0};
};

namespace {
constexpr int kSemaphoreOptions = SEM_Q_PRIORITY | SEM_DELETE_SAFE | SEM_INVERSION_SAFE; // 0x0D
} // namespace

OsMutex::OsMutex() : m_state(new State) {
    m_state->semaphore = semMCreate(kSemaphoreOptions);
    // Without a semaphore every later call would fail silently and the lock
    // would protect nothing.
    if (m_state->semaphore == nullptr)
        RaiseBadAllocation();
}

OsMutex::~OsMutex() {
    semDelete(m_state->semaphore);
}

// Only the holder writes count, so a load and a store update it; no
// read-modify-write instruction is needed on a line other tasks may read.
bool OsMutex::lock() {
    if (semTake(m_state->semaphore, WAIT_FOREVER) == ERROR)
        return false;
    m_state->count.store(m_state->count.load(std::memory_order_relaxed) + 1,
                         std::memory_order_relaxed);
    m_state->owner.store(taskIdSelf(), std::memory_order_relaxed);
    return true;
}

bool OsMutex::tryLock() {
    if (semTake(m_state->semaphore, NO_WAIT) == ERROR)
        return false;
    m_state->count.store(m_state->count.load(std::memory_order_relaxed) + 1,
                         std::memory_order_relaxed);
    m_state->owner.store(taskIdSelf(), std::memory_order_relaxed);
    return true;
}

void OsMutex::unlock() {
    // A task that does not hold the lock must not touch the bookkeeping of
    // the task that does; the kernel would refuse its give anyway.
    if (!isLockedByCaller())
        return;
    const std::int32_t count = m_state->count.load(std::memory_order_relaxed) - 1;
    m_state->count.store(count, std::memory_order_relaxed);
    if (count == 0)
        m_state->owner.store(0, std::memory_order_relaxed);
    semGive(m_state->semaphore);
}

bool OsMutex::isLockedByCaller() const {
    return m_state->owner.load(std::memory_order_relaxed) == taskIdSelf();
}

std::int32_t OsMutex::getOwner() const {
    return m_state->owner.load(std::memory_order_relaxed);
}

std::int32_t OsMutex::getCount() const {
    return m_state->count.load(std::memory_order_relaxed);
}

} // namespace osdep
} // namespace tov
} // namespace ka
