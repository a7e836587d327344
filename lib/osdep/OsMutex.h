//===- osdep/OsMutex.h - Recursive mutex on a kernel semaphore ---*- C++ -*-===//
//
// The operating-system layer of Mutex: owns a kernel mutex semaphore and
// keeps, beside it, the task that holds it and the number of takes not yet
// given back.
//===----------------------------------------------------------------------===//
#ifndef KA_TOV_OSDEP_OSMUTEX_H
#define KA_TOV_OSDEP_OSMUTEX_H

#include <cstdint>
#include <memory>

namespace ka {
namespace tov {
namespace osdep {

/// A recursive lock: the task that holds it may lock it again, and it is
/// free for other tasks once that task has unlocked it as often as it locked
/// it. Any number of tasks may use one OsMutex.
class OsMutex {
public:
    /// Makes the semaphore (queued by priority, delete-safe, inversion-safe).
    /// Throws std::bad_alloc when the state or the semaphore cannot be made.
    OsMutex();
    /// Deletes the semaphore.
    ~OsMutex();

    OsMutex(const OsMutex&) = delete;
    OsMutex& operator=(const OsMutex&) = delete;

    /// Waits as long as it takes, then counts the take for the caller. False
    /// when the kernel refused the take: nothing is counted, and the caller
    /// holds no more than it did.
    bool lock();
    /// Takes the lock only if it is free or already the caller's.
    bool tryLock();
    /// Gives back one take. Does nothing in a task that does not hold it.
    void unlock();
    /// True in the task that holds the lock.
    bool isLockedByCaller() const;

    /// The holding task's identifier, 0 when free.
    std::int32_t getOwner() const;
    /// Takes not yet given back.
    std::int32_t getCount() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace osdep
} // namespace tov
} // namespace ka

#endif // KA_TOV_OSDEP_OSMUTEX_H
