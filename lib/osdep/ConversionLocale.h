//===- osdep/ConversionLocale.h - Locale names the conversions accept -*- C++ -*-===//
#ifndef KA_TOV_OSDEP_CONVERSIONLOCALE_H
#define KA_TOV_OSDEP_CONVERSIONLOCALE_H

#include <cstring>

namespace ka {
namespace tov {
namespace osdep {

/// The conversions accept the default name "" and "US-ASCII", compared
/// exactly; neither changes the mapping.
inline bool isAcceptedLocale(const char* locale) {
    return locale[0] == '\0' || std::strcmp(locale, "US-ASCII") == 0;
}

} // namespace osdep
} // namespace tov
} // namespace ka

#endif // KA_TOV_OSDEP_CONVERSIONLOCALE_H
