/*===- vxHostLoader.h - Host-only views of the module loader -------------===*
 *
 * Functions that exist only in the host emulation of the loader, for host
 * tools that explain a load: why it failed, which host file a target path
 * stands for, and the dlopen handle behind a loader handle. Module code does
 * not call these.
 *===---------------------------------------------------------------------===*/
#ifndef VX_HOST_LOADER_VIEWS_H
#define VX_HOST_LOADER_VIEWS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Why the calling thread's latest VxLoadLibraryFromPath failed (dlerror's
 * text, or the loader's own reason), whether or not VOK_LOADER_VERBOSE is
 * set. "" when that call succeeded or the thread has not loaded anything.
 * The text stays valid until the thread's next load.
 */
const char* vxLoaderLastError(void);

/**
 * Writes the host path that VxLoadLibraryFromPath opens for path, under the
 * current VOK_TARGET_ROOT, into buffer (NUL-terminated). Returns its length,
 * or -1 when path is null or empty, its host path is too long for a host
 * path, or the text does not fit.
 *
 *   root /r, "/c/x.out"           => "/r/c/x.out"
 *   root /r, "/C/X.OUT"           => "/r/c/x.out" when only that one exists
 *   root /r, "/c/../../x.out"     => "/r/x.out"
 *   root /r, "/usr/x.out"         => "/usr/x.out"
 *   no root, "/c/x.out"           => "/c/x.out"
 *   "x.out"                       => "./x.out"
 */
int vxLoaderHostPath(const char* path, char* buffer, size_t size);

/**
 * For a module in its target form (a PowerPC relocatable object) at path, a
 * target path as for VxLoadLibraryFromPath: calls each(name, context) for
 * every undefined symbol that neither the module nor the system symbol
 * table defines now (a weak one aside), in the order of its symbol table.
 * Returns how many there are; -1 when path names no target-form module or
 * the file cannot be read (the reason then as vxLoaderLastError gives it).
 */
int vxLoaderUnresolvedSymbols(const char* path, void (*each)(const char* name, void* context),
                              void* context);

/** The dlopen handle behind a loader handle; NULL when it is not loaded; NULL
 * also for a module in its target form, which the loader placed itself. */
void* vxLoaderDlHandle(int handle);

#ifdef __cplusplus
}
#endif

#endif /* VX_HOST_LOADER_VIEWS_H */
