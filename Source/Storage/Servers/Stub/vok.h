/*===- vok.h - Client entry points of the configuration storage service -===*
 *
 * Callers on the target (and host test programs) include this header to call
 * the storage stub module. The module routes each request to a server module
 * loaded from /c/tarva/system: the one the request names ("<name>.out") or
 * the default "vokin.out". Usable from C and C++.
 *
 * Results are signed 32-bit status codes: negative means failure.
 * VOK_E_FAIL (0x80004005) is the module's own failure value; every other
 * value is the server's (or legacy component's) result passed through. A
 * lock take that the kernel refuses makes a call answer VOK_E_FAIL before
 * it does anything under that lock.
 *
 * Exceptions: the module is written in C++ and does not catch the exceptions
 * of its foundation library (std::bad_alloc when memory runs out,
 * ka::tov::osdep::PosixError when the loader functions are missing from the
 * system symbol table). They leave these functions through their C interface,
 * after every lock taken on the way has been given back. So does an exception
 * that a server module's entry lets out. A C caller, or one built without
 * exception support, must make sure the loader is present and memory
 * suffices, or call through a C++ shim that catches them.
 *===----------------------------------------------------------------------===*/
#ifndef VOK_H
#define VOK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
typedef char16_t VokChar16;
extern "C" {
#else
#include <uchar.h>
typedef char16_t VokChar16;
#endif

#define VOK_E_FAIL ((int32_t)0x80004005)

/*
 * Mask bits of StorageRequest, one per optional field, by field:
 *
 *   field            bit          offset: 32-bit target   64-bit host
 *   arg1             0x1                  8               8
 *   arg2             0x2                  12              12
 *   field3           0x4                  16              16
 *   serverName       0x8                  20              24
 *   serverFields[k]  0x10 << k            24 + 4*k        32 + 4*k
 *
 * A field's bit is fixed by its place in the record, not by its offset: on
 * the target the field with bit 2^i stands at offset 8 + 4*i, on a 64-bit
 * host the pointer and the fields after it move.
 */
#define VOK_MASK_ARG1 0x1u
#define VOK_MASK_ARG2 0x2u
#define VOK_MASK_FIELD3 0x4u
#define VOK_MASK_SERVER_NAME 0x8u

/*
 * The request record, in the processor's own byte order.
 *
 * On the 32-bit target it is exactly 60 bytes: size, mask, arg1, arg2, one
 * server field, serverName at offset 20, and nine more server fields up to
 * byte 59. On 64-bit hosts a pointer does not fit a 32-bit field, so the same
 * fields stand in the same order with serverName pointer-sized and naturally
 * aligned: serverName at 24, the server fields from 32, 72 bytes in all (see
 * the mask bits above for every field's offset in both layouts).
 *
 * size is the number of bytes the caller provides; records built by the
 * module carry sizeof(StorageRequest). The server name counts when
 * size >= sizeof(StorageRequest) (on the target: size > 59), the
 * VOK_MASK_SERVER_NAME bit is set and serverName is not null. The name must
 * be a plain file name: an empty name, one containing "/", "\\" or ":", "."
 * or "..", one with a unit above 0xFF, or one whose module path would exceed
 * 255 units is refused with VOK_E_FAIL. Everything except size, mask and
 * serverName belongs to the server module.
 */
typedef struct StorageRequest {
    uint32_t size;
    uint32_t mask;
    int32_t arg1;
    int32_t arg2;
    int32_t field3;
    const VokChar16* serverName;
    int32_t serverFields[9];
} StorageRequest;

/*
 * The three entries of a server module, exported under the symbol names
 * "vokOpenStorage2_vokin", "vokCreateStorage2_vokin" and
 * "vokGetConfiguration2_vokin". They receive the caller's record and output
 * pointer unchanged and return a signed 32-bit status.
 */
typedef int32_t (*VokServerEntry)(StorageRequest* request, void** output);

/*
 * VOK_EXPORT puts a function of a module into the system symbol table: C
 * linkage, so the symbol is the plain name, and default visibility, so it
 * stays exported when the rest of the module is hidden (as
 * vokstub_add_server_module builds it). An entry the stub cannot find by
 * name is treated as missing. Write each entry as
 *
 *     VOK_EXPORT int32_t vokGetConfiguration2_vokin(StorageRequest* request,
 *                                                   void** output) { ... }
 *
 * The same holds for the seven entries of a legacy component.
 */
#ifdef __cplusplus
#define VOK_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define VOK_EXPORT __attribute__((visibility("default")))
#endif

/* Route to the default server module, holding the module's guard during the
 * whole call (one open or create request in a server module at a time). A
 * success is returned as it is, whether or not the slot was set. */
int32_t vokOpenStorage(int32_t arg1, int32_t arg2, void** output);
int32_t vokCreateStorage(int32_t arg1, int32_t arg2, void** output);

/* Configuration requests run in parallel. A success that leaves *output null
 * becomes VOK_E_FAIL; a null output pointer is refused with VOK_E_FAIL. */
int32_t vokGetConfiguration(int32_t arg1, int32_t arg2, void** output);
int32_t vokGetConfigurationEx(StorageRequest* request, void** output);
int32_t vokGetConfiguration2(StorageRequest* request, void** output);

/* Goes to the legacy in-process component /c/tarva/system/vokin.dll. A
 * component that does not load, or lacks any of its seven entries, is
 * refused by every call with VOK_E_FAIL. */
int32_t vokCreateConfiguration(int32_t value);

/* Reference count of the module's runtime; both return 0, or VOK_E_FAIL
 * when the kernel refuses the module's guard (vokInitialize then takes no
 * reference). */
int32_t vokInitialize(void);
int32_t vokFinalize(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VOK_H */
