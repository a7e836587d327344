//===- Schedule.h - What the kernel's layers ask of a controlled run -*- C++ -*-===//
//
// The semaphores and the symbol table hand their waits to the controlled
// run (Schedule.cpp) instead of blocking their thread: a waiting task is
// marked as such and another one runs, until a wake for the object it waits
// on lets it try again. Every function here may be called in plain mode,
// where active() is false and the callers take their usual way.
//===----------------------------------------------------------------------===//
#ifndef VX_KERNEL_SCHEDULE_H
#define VX_KERNEL_SCHEDULE_H

#include <vxHostSchedule.h>

#include <atomic>

namespace vxschedule {

extern std::atomic<bool> g_active;

/// True in controlled mode; one relaxed load, so a point costs a test.
inline bool active() {
    return g_active.load(std::memory_order_relaxed);
}

/// True when the calling thread is a task of the controlled run.
bool controlsCallerInRun();
inline bool controlsCaller() {
    return active() && controlsCallerInRun();
}

/// A scheduling point of the calling task, if it is one of a run's.
inline void point(VxPoint kind, const void* object) {
    if (active())
        vxSchedulePoint(kind, object);
}

/// Marks the calling task as waiting for object (which holderTask, a
/// kernel task identifier or 0, holds) and runs others until a wake for
/// object lets it go on. True when a timed wait ended because no task could
/// go on any more (the timeout); the caller tries again otherwise. Only for
/// a caller that controlsCaller() says is a task of the run.
bool wait(VxWait kind, const void* object, int holderTask, bool timed);

/// Lets every task that waits for object go on (to try again).
void wakeInRun(const void* object);
inline void wake(const void* object) {
    if (active())
        wakeInRun(object);
}

/// The calling task holds, or no longer holds, a claim on object (a pin of
/// a module), for the descriptions of waits.
void holdInRun(const void* object);
void releaseInRun(const void* object);
inline void hold(const void* object) {
    if (active())
        holdInRun(object);
}
inline void release(const void* object) {
    if (active())
        releaseInRun(object);
}

/// A semaphore was made: it gets a number for descriptions.
void createdInRun(const void* semaphore);
inline void created(const void* semaphore) {
    if (active())
        createdInRun(semaphore);
}

/// True when this take is the probe that vxScheduleProbeNextTake asked for:
/// the semaphore is named and the take is refused.
bool takeProbeInRun(const void* semaphore);
inline bool takeProbe(const void* semaphore) {
    return active() && takeProbeInRun(semaphore);
}

/// The name vxScheduleNameModule gave loaderHandle, or null.
const char* moduleName(int loaderHandle);

} // namespace vxschedule

#endif // VX_KERNEL_SCHEDULE_H
