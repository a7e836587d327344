/*===- vxStartup.h - Running a module's start-up tables on a host --------===*
 *
 * The target's loader runs a module's table of static constructors after
 * loading it and its table of static destructors before unloading it. A host
 * has no such loader; a module built for the host calls these from its own
 * ELF constructor and destructor instead.
 *===---------------------------------------------------------------------===*/
#ifndef VX_HOST_STARTUP_H
#define VX_HOST_STARTUP_H

#include <vxWorks.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Calls table[0], table[1], ... up to the first null entry; a null table is empty. */
void vxStartupRunConstructors(VOIDFUNCPTR const* table);

/** The same for a destructor table: the entries in order, up to the first null one. */
void vxStartupRunDestructors(VOIDFUNCPTR const* table);

#ifdef __cplusplus
}
#endif

#endif /* VX_HOST_STARTUP_H */
