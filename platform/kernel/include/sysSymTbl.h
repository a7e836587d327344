/*===- sysSymTbl.h - The system symbol table (host emulation) ------------===*/
#ifndef VX_HOST_SYSSYMTBL_H
#define VX_HOST_SYSSYMTBL_H

#include <symLib.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The system symbol table, searched with symFindByName. */
extern SYMTAB_ID sysSymTbl;

#ifdef __cplusplus
}
#endif

#endif /* VX_HOST_SYSSYMTBL_H */
