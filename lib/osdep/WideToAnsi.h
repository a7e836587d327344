//===- osdep/WideToAnsi.h - Wide to narrow conversion ----------*- C++ -*-===//
//
// A unit up to 0xFF becomes the byte of the same value; any larger unit
// becomes "?", so the character count never changes. The locale name must
// be "" or "US-ASCII" (exact, case-sensitive), otherwise InvalidLocale is
// raised before anything is allocated; it does not change the mapping.
//
//   units 0041 00E9 0100 20AC  =>  bytes 41 E9 3F 3F
//
// The result is a new array of n + 1 bytes (the last one 0) allocated with
// NewArray; the caller releases it with delete[].
//===----------------------------------------------------------------------===//
#ifndef KA_TOV_OSDEP_WIDETOANSI_H
#define KA_TOV_OSDEP_WIDETOANSI_H

namespace ka {
namespace tov {
namespace osdep {

/// Converts [first, last); stores the buffer in outBegin and the address of
/// its terminator in outEnd (both untouched when it raises). A null first
/// gives the empty text whatever last is.
void WideToAnsi(const char16_t* first, const char16_t* last, const char* locale, char*& outBegin,
                char*& outEnd);
/// Converts [first, last) and returns the buffer.
char* WideToAnsi(const char16_t* first, const char16_t* last, const char* locale);
/// Converts the units of the NUL-terminated text before its 0; a null
/// pointer is the empty text.
char* WideToAnsi(const char16_t* text, const char* locale);

} // namespace osdep
} // namespace tov
} // namespace ka

#endif // KA_TOV_OSDEP_WIDETOANSI_H
