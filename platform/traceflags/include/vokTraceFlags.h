/*===- vokTraceFlags.h - Trace flags of the running system ---------------===*
 *
 * The host's stand-in for the sibling module that supplies the storage
 * service's trace flags. The flags come from the environment variable
 * VOK_TRACE_FLAGS, read on every call, written in decimal ("19") or in
 * hexadecimal with a 0x or 0X prefix ("0x13").
 *
 *   unset or empty              => 0
 *   "3", "0x13", "0XFF"         => 3, 0x13, 0xFF
 *   "4294967295", "0xffffffff"  => 0xFFFFFFFF
 *   "12abc", " 3", "-1", "0x"   => 0 (malformed)
 *   "4294967297", "0x100000013" => 0 (does not fit 32 bits)
 *===---------------------------------------------------------------------===*/
#ifndef VOK_TRACE_FLAGS_H
#define VOK_TRACE_FLAGS_H

#ifdef __cplusplus
extern "C" {
#endif

/** The trace flags: low two bits the level, bits 4-11 the categories. */
unsigned int vokGetTraceFlags(void);

#ifdef __cplusplus
}
#endif

#endif /* VOK_TRACE_FLAGS_H */
