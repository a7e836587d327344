//===- osdep/AnsiToWide.cpp - Narrow to wide conversion --------------------===//
#include "osdep/AnsiToWide.h"

#include "osdep/WidthConversion.h"

#include <cstddef>
#include <cstring>

namespace ka {
namespace tov {
namespace osdep {

// Widens bytes to 16-bit units: the bounded-text overload finds its end and calls the range
// overload, which hands this one to convertedBuffer.
void AnsiToWide(const char* first, const char* last, const char* locale, char16_t*& outBegin,
                char16_t*& outEnd) {
    // Going through unsigned char stops sign extension where char is signed: E9 gives 00E9, not
    // FFE9.
    convertWidth(
        first, static_cast<std::size_t>(last - first), locale, "osdep/AnsiToWide",
        [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); }, outBegin,
        outEnd);
}

char16_t* AnsiToWide(const char* first, const char* last, const char* locale) {
    return convertedBuffer<char16_t, char>(&AnsiToWide, first, last, locale);
}

char16_t* AnsiToWide(const char* text, std::int32_t maxLength, const char* locale) {
    std::size_t n = 0;
    // Tested before the cast, since a negative maxLength would become a huge size_t.
    if (text != nullptr && maxLength > 0) {
        const void* zero = std::memchr(text, 0, static_cast<std::size_t>(maxLength));
        // With maxLength 5, "ab" and its 0 give n = 2; five nonzero bytes give 5.
        n = zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - text)
                            : static_cast<std::size_t>(maxLength);
    }
    return AnsiToWide(text, text + n, locale);
}

} // namespace osdep
} // namespace tov
} // namespace ka
