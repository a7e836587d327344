/*===- sysLib.h - System clock rate (host emulation) ---------------------===*
 *
 * Kernel timeouts are counted in clock ticks. The host emulation runs its
 * clock at a fixed 60 ticks per second, a common target setting.
 *===---------------------------------------------------------------------===*/
#ifndef VX_HOST_SYSLIB_H
#define VX_HOST_SYSLIB_H

#ifdef __cplusplus
extern "C" {
#endif

/** Ticks per second of the system clock: always 60 on the host. */
int sysClkRateGet(void);

#ifdef __cplusplus
}
#endif

#endif /* VX_HOST_SYSLIB_H */
