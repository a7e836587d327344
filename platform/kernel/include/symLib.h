/*===- symLib.h - Symbol tables (host emulation) -------------------------===*
 *
 * The host has one symbol table, the system symbol table sysSymTbl
 * (<sysSymTbl.h>). A lookup searches the modules loaded through the loader,
 * the most recently loaded first, so that a newer module's symbol shadows an
 * older one's; then the global symbols of the program and of the libraries
 * the process started with, which stand for the target's kernel. A module
 * contributes only the symbols it defines itself, not those of the
 * libraries it depends on; neither those libraries nor a freed module that
 * the dynamic linker keeps mapped are searched at all.
 *
 * symFindByName is the target's only lookup. Host tools that ask which
 * module defines a name use the host-only lookups of <vxHostKernel.h>.
 *===---------------------------------------------------------------------===*/
#ifndef VX_HOST_SYMLIB_H
#define VX_HOST_SYMLIB_H

#include <vxWorks.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vxHostSymtab* SYMTAB_ID;

/** Kind of a symbol: SYM_GLOBAL combined with SYM_TEXT (code) or SYM_DATA. */
typedef unsigned char SYM_TYPE;

#define SYM_GLOBAL 0x01
#define SYM_TEXT 0x04
#define SYM_DATA 0x08

/**
 * Looks name up in symTblId. On OK stores the symbol's address in *pValue
 * and its kind in *pType (either pointer may be NULL). ERROR when the name
 * is not found, or when the table is not sysSymTbl or name is NULL.
 */
STATUS symFindByName(SYMTAB_ID symTblId, char* name, char** pValue, SYM_TYPE* pType);

#ifdef __cplusplus
}
#endif

#endif /* VX_HOST_SYMLIB_H */
