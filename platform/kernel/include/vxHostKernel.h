/*===- vxHostKernel.h - Host-only controls of the kernel emulation -------===*
 *
 * Functions that exist only in the host emulation: the loader's hooks into
 * the system symbol table, a report of whether priority inheritance is in
 * force, and a fault switch for tests. Module code does not call these.
 *===---------------------------------------------------------------------===*/
#ifndef VX_HOST_KERNEL_H
#define VX_HOST_KERNEL_H

#include <vxWorks.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * 1 when SEM_INVERSION_SAFE semaphores use PTHREAD_PRIO_INHERIT, 0 when the
 * layer was built without it (VOK_PRIORITY_INHERITANCE=OFF, as under
 * qemu-ppc, where priority-inheritance futexes do not work) or the host's
 * threads library refuses the protocol.
 */
int vxKernelPriorityInheritance(void);

/**
 * Adds a dlopen handle to the system symbol table as its newest module, its
 * symbols carrying moduleHandle, the loader's handle for it (0 for a module
 * that no loader handle names). A handle added twice is searched once per
 * addition until removed twice. ERROR when dlHandle is NULL or memory runs
 * out.
 */
STATUS vxSymTblAddModule(void* dlHandle, int moduleHandle);

/**
 * Removes the newest addition of dlHandle. Returns once no lookup is still
 * searching that module, so the caller may dlclose it. ERROR when the
 * handle was not added.
 */
STATUS vxSymTblRemoveModule(void* dlHandle);

/** Test hook: the next count calls of semMCreate fail and return NULL. */
void vxKernelFailSemCreates(int count);

#ifdef __cplusplus
}
#endif

#endif /* VX_HOST_KERNEL_H */
