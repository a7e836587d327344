//===- Mutex.h - The module's recursive mutex and its scope lock -*- C++ -*-===//
//
// Mutex is the portable recursive lock the module uses; its operating-system
// part is osdep::OsMutex. MutexLock holds a Mutex for the length of a scope,
// however the scope is left.
//===----------------------------------------------------------------------===//
#ifndef KA_TOV_MUTEX_H
#define KA_TOV_MUTEX_H

#include <memory>

namespace ka {
namespace tov {

namespace osdep {
class OsMutex;
}

/// A recursive lock: lock may nest in one task to any depth; the lock is free
/// for other tasks when the holder has unlocked as often as it locked.
class Mutex {
public:
    /// Throws std::bad_alloc when the lock cannot be made.
    Mutex();
    /// The same as Mutex(); the argument is ignored (every Mutex is recursive).
    explicit Mutex(bool recursive);
    ~Mutex();

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    /// True when taken; false when the kernel refused the take, which leaves
    /// the caller holding no more than before.
    bool lock();
    /// True when taken: the lock was free or already the caller's.
    bool tryLock();
    /// Gives back one lock; does nothing in a task that does not hold it.
    void unlock();
    bool isLockedByCaller() const;

    /// The operating-system part, for reading its owner and count.
    const osdep::OsMutex& getOsMutex() const { return *m_os; }

private:
    std::unique_ptr<osdep::OsMutex> m_os;
};

/// Locks a Mutex when made, unlocks it when the scope ends, also when an
/// exception leaves it. A take the kernel refused is not given back: a task
/// that held the mutex before keeps its own take.
class MutexLock {
public:
    explicit MutexLock(Mutex& mutex) : m_mutex(&mutex), m_held(mutex.lock()) {}
    ~MutexLock() {
        if (m_held)
            m_mutex->unlock();
    }

    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    /// True when this scope's take succeeded.
    bool held() const { return m_held; }

private:
    Mutex* m_mutex;
    bool m_held;
};

} // namespace tov
} // namespace ka

#endif // KA_TOV_MUTEX_H
