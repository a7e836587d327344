/*===- semLib.h - Mutex semaphores (host emulation) ----------------------===*
 *
 * Mutual-exclusion semaphores on top of POSIX threads. A mutex semaphore
 * belongs to the task that took it; that task may take it again at once
 * (each take needs its own give), and only that task may give it.
 *
 * Options, and what a Linux host can honour of them:
 *  - SEM_Q_PRIORITY: accepted. Waiters are woken by the Linux futex queue,
 *    which serves real-time threads by priority and ordinary threads in no
 *    guaranteed order; the host gives no stricter ordering. Without it the
 *    target queues waiters first come, first served; the host does not.
 *  - SEM_DELETE_SAFE: accepted and has no effect: a host thread cannot be
 *    deleted from outside, so there is nothing to protect the owner from.
 *  - SEM_INVERSION_SAFE: priority inheritance, as PTHREAD_PRIO_INHERIT, when
 *    the kernel layer is built with it (see vxKernelPriorityInheritance in
 *    <vxHostKernel.h>); otherwise accepted and ignored. As on the target it
 *    requires SEM_Q_PRIORITY.
 * Any other option bit makes semMCreate fail.
 *
 * Timeouts are in ticks of a 60 Hz clock (sysClkRateGet), measured against
 * the real-time clock: WAIT_FOREVER waits without limit, NO_WAIT not at all,
 * n > 0 up to n/60 seconds; other negative values are refused with ERROR.
 *===---------------------------------------------------------------------===*/
#ifndef VX_HOST_SEMLIB_H
#define VX_HOST_SEMLIB_H

#include <vxWorks.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Identifier of a semaphore; NULL is never a valid one. */
typedef struct vxHostSemaphore* SEM_ID;

#define SEM_Q_FIFO 0x0
#define SEM_Q_PRIORITY 0x1
#define SEM_DELETE_SAFE 0x4
#define SEM_INVERSION_SAFE 0x8

/** Makes a free mutex semaphore; NULL on invalid options or lack of memory. */
SEM_ID semMCreate(int options);

/**
 * Takes the semaphore, waiting at most timeout ticks. OK when taken (or
 * taken once more by its owner); ERROR on NULL, on timeout, or when NO_WAIT
 * finds it held by another task.
 */
STATUS semTake(SEM_ID semId, int timeout);

/**
 * Gives back one take. ERROR, changing nothing, when the caller does not own
 * the semaphore (including when it is free) or semId is NULL.
 */
STATUS semGive(SEM_ID semId);

/**
 * Deletes a semaphore that is free or owned by the caller (whatever its
 * depth of takes). A host cannot take a lock away from another thread nor
 * wake threads blocked on it, so deleting a semaphore that another task
 * holds or waits for returns ERROR and leaves it in place.
 */
STATUS semDelete(SEM_ID semId);

#ifdef __cplusplus
}
#endif

#endif /* VX_HOST_SEMLIB_H */
