/*===- vxLoader.h - The module loader (host emulation) -------------------===*
 *
 * The target system's module loader, as a host stands it in with dlopen.
 * Modules find these two functions by name in the system symbol table; a
 * program that wants them there links libvxloader.
 *
 * Target paths and host paths. When the environment variable VOK_TARGET_ROOT
 * names a host directory, that directory stands for the target's root: a
 * path on the target's volume /c is loaded from below it, /c/x from
 * $VOK_TARGET_ROOT/c/x, with "." and ".." resolved by name (never above the
 * root) and, as on the target's disk volumes, the case of letters ignored (a
 * component not found as spelled matches an entry that differs only in
 * case). Every other path is a host path: an absolute one is used as it
 * is, a relative one is taken from the current directory, never from the
 * host's library search path. Without the variable a target path, too, is
 * used as it is. The same mapping serves every file call of a process that
 * links this library (vxVolumePath.h).
 *
 * Diagnostics. When VOK_LOADER_VERBOSE is set to a non-empty value other
 * than 0, the reason for every failure (dlerror's text) goes to stderr.
 * Whether or not it is set, host tools can ask for the reason of a thread's
 * latest failed load (vxHostLoader.h).
 *===---------------------------------------------------------------------===*/
#ifndef VX_HOST_LOADER_H
#define VX_HOST_LOADER_H

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Loads the module file at path (RTLD_NOW | RTLD_GLOBAL) and adds it to the
 * system symbol table as its newest module. Returns a non-zero handle, or 0
 * when the module cannot be loaded (also for a null or empty path, for a
 * path that names anything but a regular file, such as a directory or a
 * named pipe, and for a module whose start-up refused the load with
 * vxModuleRefuseLoad: it is closed again). A C++ exception that leaves one
 * of the module's constructors is caught and refuses the load; but it has
 * unwound through the C library's dlopen, whose loader lock then stays
 * with the calling task: every later load, unload or symbol lookup of
 * another task waits forever. The host's shared form cannot be guarded
 * against that; module constructors must not raise. Every
 * call gives a handle of its own, also for a path that is already loaded,
 * and every handle must be freed. flags is not used; callers pass 0.
 */
int VxLoadLibraryFromPath(const char* path, int flags);

/**
 * Removes the module from the symbol table and closes it. Returns 0 (OK),
 * or -1 (ERROR) for a handle that is not loaded. A handle is never reused,
 * so freeing a handle twice is an error, not the release of another module.
 * A module that loaded modules are bound to (they call its functions or use
 * its data) leaves the symbol table at once but stays mapped, its
 * destructors not yet run, until the last of them is freed: the dynamic
 * linker does so for a shared object, the loader for a target-form module.
 * Called from a shared-form module's constructor or destructor (inside the
 * C library's dlopen or dlclose), it also takes the module out of the
 * symbol table at once and closes it when that outermost load or free
 * returns: there a lookup of another task can wait for it. flags is not
 * used; callers pass 0.
 */
int VxFreeLibrary(int handle, int flags);

#ifdef __cplusplus
}
#endif

#endif /* VX_HOST_LOADER_H */
