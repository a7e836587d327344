/*===- taskLib.h - Task identity (host emulation) ------------------------===*
 *
 * On the host every thread is a task. Its identifier is assigned on the
 * thread's first call, is non-zero, and is never given to another thread
 * of the same process, not even after the first one has ended.
 *===---------------------------------------------------------------------===*/
#ifndef VX_HOST_TASKLIB_H
#define VX_HOST_TASKLIB_H

#ifdef __cplusplus
extern "C" {
#endif

/** The calling task's identifier: distinct per thread, never 0. */
int taskIdSelf(void);

#ifdef __cplusplus
}
#endif

#endif /* VX_HOST_TASKLIB_H */
