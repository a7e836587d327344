//===- Compare.cpp - Case-insensitive and exact text comparison -----------===//
#include "Compare.h"

#include <cctype>
#include <cstring>

namespace ka {
namespace tov {

namespace {

// Zero-extended values, so that differences of 8-bit and 16-bit characters
// are those of unsigned values.
inline std::int32_t value(char c) {
    return static_cast<unsigned char>(c);
}
inline std::int32_t value(char16_t u) {
    return static_cast<std::int32_t>(u);
}

// toupper is defined for unsigned char values; wide units above 0xFF have
// no folding and compare as they are.
inline std::int32_t folded(char c) {
    return std::toupper(value(c));
}
inline std::int32_t folded(char16_t u) {
    const std::int32_t v = value(u);
    return v <= 0xFF ? std::toupper(v) : v;
}

inline std::int32_t lengthDifference(std::ptrdiff_t len1, std::ptrdiff_t len2) {
    return static_cast<std::int32_t>(len1 - len2);
}

// Walks both ranges in step; diff(a, b) returns 0 for characters that count
// as equal, otherwise the result for that pair.
template <class T, class Diff>
std::int32_t compareRanges(const T* first1, const T* last1, const T* first2, const T* last2,
                           Diff diff) {
    const T* p1 = first1;
    const T* p2 = first2;
    for (; p1 != last1 && p2 != last2; ++p1, ++p2) {
        const std::int32_t d = diff(p1, p2);
        if (d != 0)
            return d;
    }
    return lengthDifference(last1 - p1, last2 - p2);
}

} // namespace

std::int32_t CompareTextNoCase(const char16_t* first1, const char16_t* last1,
                               const char16_t* first2, const char16_t* last2) {
    return compareRanges(first1, last1, first2, last2, [](const char16_t* a, const char16_t* b) {
        return folded(*a) - folded(*b);
    });
}

std::int32_t CompareTextNoCase(const char* first1, const char* last1, const char* first2,
                               const char* last2) {
    return compareRanges(first1, last1, first2, last2,
                         [](const char* a, const char* b) { return folded(*a) - folded(*b); });
}

std::int32_t CompareTextNoCase(const char16_t* text1, const char16_t* text2) {
    for (; *text1 != 0 && *text2 != 0; ++text1, ++text2) {
        const std::int32_t d = folded(*text1) - folded(*text2);
        if (d != 0)
            return d;
    }
    return value(*text1) - value(*text2);
}

std::int32_t CompareTextNoCase(const char* text1, const char* text2) {
    for (; *text1 != 0 && *text2 != 0; ++text1, ++text2) {
        const std::int32_t d = folded(*text1) - folded(*text2);
        if (d != 0)
            return d;
    }
    return folded(*text1) - folded(*text2);
}

std::int32_t CompareText(const char16_t* first1, const char16_t* last1, const char16_t* first2,
                         const char16_t* last2) {
    return compareRanges(first1, last1, first2, last2, [](const char16_t* a, const char16_t* b) {
        return value(*a) - value(*b);
    });
}

std::int32_t CompareText(const char* first1, const char* last1, const char* first2,
                         const char* last2) {
    // strncmp stops at a 0 byte, which a range walks past: it is asked only
    // about pairs that differ, and then one byte of it is enough.
    return compareRanges(first1, last1, first2, last2, [](const char* a, const char* b) {
        return *a == *b ? 0 : static_cast<std::int32_t>(std::strncmp(a, b, 1));
    });
}

std::int32_t CompareText(const char16_t* text1, const char16_t* text2) {
    for (; *text1 != 0 && *text1 == *text2; ++text1, ++text2) {
    }
    return value(*text1) - value(*text2);
}

std::int32_t CompareText(const char* text1, const char* text2) {
    return static_cast<std::int32_t>(std::strcmp(text1, text2));
}

} // namespace tov
} // namespace ka
