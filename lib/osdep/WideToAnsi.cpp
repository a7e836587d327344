//===- osdep/WideToAnsi.cpp - Wide to narrow conversion --------------------===//
#include "osdep/WideToAnsi.h"

#include "Exception.h"
#include "Memory.h"
#include "osdep/ConversionLocale.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace ka {
namespace tov {
namespace osdep {

namespace {
void checkLocale(const char* locale) {
    if (!isAcceptedLocale(locale))
        exception::raise(exception::InvalidLocale(), "osdep/WideToAnsi", 50);
}
} // namespace

void WideToAnsi(const char16_t* first, const char16_t* last, const char* locale, char*& outBegin,
                char*& outEnd) {
    checkLocale(locale);
    std::size_t n = first != nullptr ? static_cast<std::size_t>(last - first) : 0;
    char* buffer = NewArray<char>(n + 1);
    for (std::size_t i = 0; i != n; ++i) {
        char16_t u = first[i];
        buffer[i] = u <= 0xFF ? static_cast<char>(static_cast<unsigned char>(u)) : '?';
    }
    buffer[n] = 0;
    outBegin = buffer;
    outEnd = buffer + n;
}

char* WideToAnsi(const char16_t* first, const char16_t* last, const char* locale) {
    char* begin;
    char* end;
    WideToAnsi(first, last, locale, begin, end);
    return begin;
}

char* WideToAnsi(const char16_t* text, const char* locale) {
    if (text == nullptr)
        return WideToAnsi(nullptr, nullptr, locale);
    return WideToAnsi(text, text + std::char_traits<char16_t>::length(text), locale);
}

} // namespace osdep
} // namespace tov
} // namespace ka
