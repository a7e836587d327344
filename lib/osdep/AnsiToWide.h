//===- osdep/AnsiToWide.h - Narrow to wide conversion ----------*- C++ -*-===//
//
// Each byte becomes the 16-bit unit of the same value (ISO 8859-1), zero
// bytes included. The locale name must be "" or "US-ASCII" (exact,
// case-sensitive), otherwise InvalidLocale is raised before anything is
// allocated; it does not change the mapping.
//
//   bytes 41 E9 FF  =>  units 0041 00E9 00FF
//
// The result is a new array of n + 1 units (the last one 0) allocated with
// NewArray; the caller releases it with delete[].
//===----------------------------------------------------------------------===//
#ifndef KA_TOV_OSDEP_ANSITOWIDE_H
#define KA_TOV_OSDEP_ANSITOWIDE_H

#include <cstdint>

namespace ka {
namespace tov {
namespace osdep {

/// Converts [first, last); stores the buffer in outBegin and the address of
/// its terminator in outEnd (both untouched when it raises).
void AnsiToWide(const char* first, const char* last, const char* locale, char16_t*& outBegin,
                char16_t*& outEnd);
/// Converts [first, last) and returns the buffer.
char16_t* AnsiToWide(const char* first, const char* last, const char* locale);
/// Converts the bytes of text before its first 0, at most maxLength of them
/// (0 or less converts nothing); text is read no further than that. A null
/// pointer is the empty text.
char16_t* AnsiToWide(const char* text, std::int32_t maxLength, const char* locale);

} // namespace osdep
} // namespace tov
} // namespace ka

#endif // KA_TOV_OSDEP_ANSITOWIDE_H
