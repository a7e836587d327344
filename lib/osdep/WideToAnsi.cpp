//===- osdep/WideToAnsi.cpp - Wide to narrow conversion --------------------===//
#include "osdep/WideToAnsi.h"

#include "osdep/WidthConversion.h"

#include <cstddef>
#include <string>

namespace ka {
namespace tov {
namespace osdep {

void WideToAnsi(const char16_t* first, const char16_t* last, const char* locale, char*& outBegin,
                char*& outEnd) {
    // A null first is the empty text, whatever last is.
    const std::size_t n = first != nullptr ? static_cast<std::size_t>(last - first) : 0;
    convertWidth(
        first, n, locale, "osdep/WideToAnsi",
        [](char16_t u) {
            return u <= 0xFF ? static_cast<char>(static_cast<unsigned char>(u)) : '?';
        },
        outBegin, outEnd);
}

char* WideToAnsi(const char16_t* first, const char16_t* last, const char* locale) {
    return convertedBuffer<char, char16_t>(&WideToAnsi, first, last, locale);
}

char* WideToAnsi(const char16_t* text, const char* locale) {
    if (text == nullptr)
        return WideToAnsi(nullptr, nullptr, locale);
    return WideToAnsi(text, text + std::char_traits<char16_t>::length(text), locale);
}

} // namespace osdep
} // namespace tov
} // namespace ka
