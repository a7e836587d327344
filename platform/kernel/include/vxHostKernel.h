/*===- vxHostKernel.h - Host-only controls of the kernel emulation -------===*
 *
 * Functions that exist only in the host emulation: a module's own symbols,
 * the loader's hooks into the system symbol table, a report of whether priority inheritance is in
 * force, and fault switches for tests. Module code does not call these.
 *===---------------------------------------------------------------------===*/
#ifndef VX_HOST_KERNEL_H
#define VX_HOST_KERNEL_H

#include <symLib.h>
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
 * Like symFindByName, but only among the symbols that the module with the
 * loader handle moduleHandle defines itself: a symbol of the same name from
 * another module, from a library the module depends on or from the program
 * does not count. Every symbol entry carries the handle the loader gave for
 * its module (VxLoadLibraryFromPath's result). ERROR when that module does
 * not define name, when no loaded module has that handle (0 included), or
 * for the errors of symFindByName. The target has no such lookup: for host
 * tools (vokctl check) and tests only.
 */
STATUS symFindByNameInModule(SYMTAB_ID symTblId, char* name, int moduleHandle, char** pValue,
                             SYM_TYPE* pType);

/**
 * Adds a dlopen handle to the system symbol table as its newest module, its
 * symbols carrying moduleHandle, the loader's handle for it (0 for a module
 * that no loader handle names). A handle added twice is searched once per
 * addition until removed twice. ERROR when dlHandle is NULL or memory runs
 * out.
 */
STATUS vxSymTblAddModule(void* dlHandle, int moduleHandle);

/**
 * A symbol table of the loader's own making, for a module it placed itself
 * rather than through dlopen: finds name and stores its address in *value
 * and its kind in *type; OK, or ERROR when the table does not hold name.
 * Called without the system table's lock held.
 */
typedef STATUS (*VxSymTableLookup)(const void* table, const char* name, void** value,
                                   SYM_TYPE* type);

/**
 * Adds table, searched with lookup, to the system symbol table as its
 * newest module, its symbols carrying moduleHandle. Removed again with
 * vxSymTblRemoveModule(table). ERROR when table or lookup is NULL or memory
 * runs out.
 */
STATUS vxSymTblAddTable(const void* table, VxSymTableLookup lookup, int moduleHandle);

/**
 * 1 when file names one of the objects the process started with, as the
 * dynamic linker names it (dl_iterate_phdr's dlpi_name): the program's
 * libraries, which with the program stand for the target's kernel. 0 for an
 * object loaded later (a module's shared form, a library it brought in),
 * for a name no object has, and for NULL or "" (the program itself is
 * reported without a name). After the loaded modules, symFindByName answers
 * only from these objects and the program.
 */
int vxSymTblProgramObject(const char* file);

/** How many modules (dlopen handles and tables) the system symbol table holds. */
int vxSymTblModuleCount(void);

/**
 * Removes the newest addition of dlHandle. Returns once no lookup is still
 * searching that module, so the caller may dlclose it. ERROR when the
 * handle was not added.
 */
STATUS vxSymTblRemoveModule(void* dlHandle);

/**
 * Removes the module added with the loader handle moduleHandle, also when
 * the same dlopen handle was added again under another loader handle (a
 * file loaded twice). Returns once no lookup is still searching it. ERROR
 * when no module carries that handle (0 included).
 */
STATUS vxSymTblRemoveLoaderModule(int moduleHandle);

/**
 * Takes the module added with the loader handle moduleHandle out of every
 * later lookup, at once and without waiting: lookups that are searching it
 * now finish with it. vxSymTblRemoveLoaderModule then removes it as usual,
 * waiting for them. For a task that cannot wait for lookups where it is
 * (one that holds the C library's loader lock, which a lookup may be
 * waiting for). ERROR when no module that lookups still search carries
 * that handle (0 included).
 */
STATUS vxSymTblDetachLoaderModule(int moduleHandle);

/**
 * A load the host loader is making in the calling task. The loader enters a
 * scope around dlopen, which runs the module's ELF constructors in the same
 * task; a module whose start-up cannot complete calls vxModuleRefuseLoad
 * from there, and the loader then closes it and reports no handle. Scopes
 * nest (a constructor may load modules itself). file is the host file being
 * loaded (NULL when the loader does not know it); the scope does not copy it.
 */
typedef struct VxLoadScope {
    int refused;
    const char* file;
    struct VxLoadScope* outer;
} VxLoadScope;

/** Makes scope the calling task's innermost load, of no known file. */
void vxLoadScopeEnter(VxLoadScope* scope);

/** Makes scope the calling task's innermost load, of the host file file. */
void vxLoadScopeEnterFile(VxLoadScope* scope, const char* file);

/** Ends scope (the innermost); returns 1 when the load was refused, else 0. */
int vxLoadScopeLeave(VxLoadScope* scope);

/**
 * Refuses the load of the module that holds the address addressInModule
 * (any function or object of its own): OK, and the loader closes the module
 * again. ERROR, refusing nothing, when the calling task is in no load of
 * the host loader (a module linked into a program or opened with dlopen
 * directly), or when its innermost load is of another file (a module opened
 * with dlopen from another module's constructor).
 */
STATUS vxModuleRefuseLoad(const void* addressInModule);

/** Test hook: the next count calls of semMCreate fail and return NULL. */
void vxKernelFailSemCreates(int count);

/**
 * Test hook: the next count calls of semTake (by any task, with any
 * timeout) fail and return ERROR without taking the semaphore.
 */
void vxKernelFailSemTakes(int count);

/**
 * Test hook: of the next takes (by any task, with any timeout), pass take
 * as usual, and the count after them fail as with vxKernelFailSemTakes.
 */
void vxKernelFailSemTakesAfter(int pass, int count);

#ifdef __cplusplus
}
#endif

#endif /* VX_HOST_KERNEL_H */
