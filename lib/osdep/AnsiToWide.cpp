//===- osdep/AnsiToWide.cpp - Narrow to wide conversion --------------------===//
#include "osdep/AnsiToWide.h"

#include "Exception.h"
#include "Memory.h"
#include "osdep/ConversionLocale.h"

#include <cstddef>
#include <cstring>

namespace ka {
namespace tov {
namespace osdep {

namespace {
void checkLocale(const char* locale) {
    if (!isAcceptedLocale(locale))
        exception::raise(exception::InvalidLocale(), "osdep/AnsiToWide", 50);
}
} // namespace

void AnsiToWide(const char* first, const char* last, const char* locale, char16_t*& outBegin,
                char16_t*& outEnd) {
    checkLocale(locale);
    std::size_t n = static_cast<std::size_t>(last - first);
    char16_t* buffer = NewArray<char16_t>(n + 1);
    for (std::size_t i = 0; i != n; ++i)
        buffer[i] = static_cast<unsigned char>(first[i]);
    buffer[n] = 0;
    outBegin = buffer;
    outEnd = buffer + n;
}

char16_t* AnsiToWide(const char* first, const char* last, const char* locale) {
    char16_t* begin;
    char16_t* end;
    AnsiToWide(first, last, locale, begin, end);
    return begin;
}

char16_t* AnsiToWide(const char* text, std::int32_t maxLength, const char* locale) {
    std::size_t n = 0;
    if (text != nullptr && maxLength > 0) {
        const void* zero = std::memchr(text, 0, static_cast<std::size_t>(maxLength));
        n = zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - text)
                            : static_cast<std::size_t>(maxLength);
    }
    return AnsiToWide(text, text + n, locale);
}

} // namespace osdep
} // namespace tov
} // namespace ka
