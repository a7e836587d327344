/*===- vxWorks.h - Basic types of the kernel (host emulation) ------------===*
 *
 * The few basic types and constants of the target kernel that the module
 * and its tests use, for the Linux host emulation in platform/kernel.
 *===---------------------------------------------------------------------===*/
#ifndef VX_HOST_VXWORKS_H
#define VX_HOST_VXWORKS_H

#ifdef __cplusplus
extern "C" {
#endif

/** Result of a kernel call: OK or ERROR. */
typedef int STATUS;

#define OK 0
#define ERROR (-1)

/** Timeouts of blocking calls, in clock ticks (see sysClkRateGet). */
#define WAIT_FOREVER (-1)
#define NO_WAIT 0

/*
 * Untyped function pointers, as kernel tables store them. A caller casts the
 * pointer back to the function's real type before calling it with arguments.
 */
#ifdef __cplusplus
typedef int (*FUNCPTR)(void);
typedef void (*VOIDFUNCPTR)(void);
#else
typedef int (*FUNCPTR)();
typedef void (*VOIDFUNCPTR)();
#endif

#ifdef __cplusplus
}
#endif

#endif /* VX_HOST_VXWORKS_H */
