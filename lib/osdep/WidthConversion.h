//===- osdep/WidthConversion.h - The loop of the width conversions -*- C++ -*-===//
//
// AnsiToWide and WideToAnsi are one conversion with two element types: the
// locale name is checked, one array of exactly n + 1 output units is
// allocated, each input unit is mapped to one output unit, and a 0 ends it.
// This header holds that conversion once; each source gives its types, its
// mapping and the source name its InvalidLocale records.
//===----------------------------------------------------------------------===//
#ifndef KA_TOV_OSDEP_WIDTHCONVERSION_H
#define KA_TOV_OSDEP_WIDTHCONVERSION_H

#include "Exception.h"
#include "Memory.h"

#include <cstddef>
#include <cstring>

namespace ka {
namespace tov {
namespace osdep {

/// The conversions accept the default name "" and "US-ASCII", compared
/// exactly; neither changes the mapping.
inline bool isAcceptedLocale(const char* locale) {
    return locale[0] == '\0' || std::strcmp(locale, "US-ASCII") == 0;
}

/// Converts the n units at first with map into a new array of n + 1 Out
/// units (NewArray; the caller releases it with delete[]), the last one 0.
/// An unaccepted locale raises InvalidLocale (source, line 50) before
/// anything is allocated; outBegin and outEnd (the terminator's address)
/// are written only on success.
template <class Out, class In, class Map>
void convertWidth(const In* first, std::size_t n, const char* locale, const char* source, Map map,
                  Out*& outBegin, Out*& outEnd) {
    if (!isAcceptedLocale(locale))
        exception::raise(exception::InvalidLocale(), source, 50);
    Out* buffer = NewArray<Out>(n + 1);
    for (std::size_t i = 0; i != n; ++i)
        buffer[i] = map(first[i]);
    buffer[n] = 0;
    outBegin = buffer;
    outEnd = buffer + n;
}

/// The conversion's buffer alone, the end pointer dropped.
template <class Out, class In>
Out* convertedBuffer(void (*convert)(const In*, const In*, const char*, Out*&, Out*&),
                     const In* first, const In* last, const char* locale) {
    Out* begin;
    Out* end;
    convert(first, last, locale, begin, end);
    return begin;
}

} // namespace osdep
} // namespace tov
} // namespace ka

#endif // KA_TOV_OSDEP_WIDTHCONVERSION_H
