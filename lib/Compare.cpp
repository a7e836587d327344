//===- Compare.cpp - Case-insensitive and exact text comparison -----------===//
#include "Compare.h"

#include <cstdint>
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

// Folding as toupper does in the default "C" locale: only a-z change, whatever
// locale the process has chosen with setlocale. The registry of loaded
// modules is ordered by this comparison, so its order must not change under
// it at run time. The fold of a byte is read from a table made at compile
// time (as fast as the C library's own table); wide units above 0xFF are no
// letters a-z and stay as they are.
struct UpperTable {
    std::uint8_t upper[256];
};

constexpr UpperTable makeUpperTable() {
    UpperTable table{};
    for (int c = 0; c < 256; ++c)
        table.upper[c] = static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    return table;
}

constexpr UpperTable kUpper = makeUpperTable();
// 'a' -> 'A', 'z' -> 'Z'; 'A', '{' and e acute (0xE9) unchanged.
static_assert(kUpper.upper[0x61] == 0x41 && kUpper.upper[0x7A] == 0x5A &&
                  kUpper.upper[0x41] == 0x41 && kUpper.upper[0x7B] == 0x7B &&
                  kUpper.upper[0xE9] == 0xE9,
              "only a-z fold");

struct Fold {
    std::int32_t operator()(char c) const { return kUpper.upper[value(c)]; }
    std::int32_t operator()(char16_t u) const {
        const std::int32_t v = value(u);
        return v <= 0xFF ? kUpper.upper[v] : v;
    }
};

inline std::int32_t lengthDifference(std::ptrdiff_t len1, std::ptrdiff_t len2) {
    return static_cast<std::int32_t>(len1 - len2);
}

/// Index, in characters of type T, of the first character at which two
/// words loaded from memory differ; x is their exclusive or, not 0.
template <class T>
inline std::size_t firstDifference(std::uint64_t x) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const unsigned bit = static_cast<unsigned>(__builtin_clzll(x));
#else
    const unsigned bit = static_cast<unsigned>(__builtin_ctzll(x));
#endif
    return bit / (8 * sizeof(T));
}

// Walks both ranges in step; diff(a, b) returns 0 for characters that count
// as equal, otherwise the result for that pair. Identical characters count
// as equal in every form, so a common prefix is first passed over eight
// bytes at a time, and the first word that differs tells at which character.
template <class T, class Diff>
std::int32_t compareRanges(const T* first1, const T* last1, const T* first2, const T* last2,
                           Diff diff) {
    const std::size_t n1 = static_cast<std::size_t>(last1 - first1);
    const std::size_t n2 = static_cast<std::size_t>(last2 - first2);
    const std::size_t n = n1 < n2 ? n1 : n2;
    constexpr std::size_t kPerWord = 8 / sizeof(T);
    std::size_t i = 0;
    for (; i + kPerWord <= n; i += kPerWord) {
        std::uint64_t w1;
        std::uint64_t w2;
        std::memcpy(&w1, first1 + i, sizeof w1);
        std::memcpy(&w2, first2 + i, sizeof w2);
        if (w1 != w2) {
            i += firstDifference<T>(w1 ^ w2);
            break;
        }
    }
    for (; i < n; ++i) {
        const std::int32_t d = diff(first1 + i, first2 + i);
        if (d != 0)
            return d;
    }
    return lengthDifference(static_cast<std::ptrdiff_t>(n1), static_cast<std::ptrdiff_t>(n2));
}

} // namespace

std::int32_t CompareTextNoCase(const char16_t* first1, const char16_t* last1,
                               const char16_t* first2, const char16_t* last2) {
    const Fold fold;
    // Equal units fold alike: only differing ones are folded.
    return compareRanges(first1, last1, first2, last2,
                         [&fold](const char16_t* a, const char16_t* b) {
                             return *a == *b ? 0 : fold(*a) - fold(*b);
                         });
}

std::int32_t CompareTextNoCase(const char* first1, const char* last1, const char* first2,
                               const char* last2) {
    const Fold fold;
    return compareRanges(first1, last1, first2, last2, [&fold](const char* a, const char* b) {
        return *a == *b ? 0 : fold(*a) - fold(*b);
    });
}

std::int32_t CompareTextNoCase(const char16_t* text1, const char16_t* text2) {
    const Fold fold;
    for (; *text1 != 0 && *text2 != 0; ++text1, ++text2) {
        const std::int32_t d = fold(*text1) - fold(*text2);
        if (d != 0)
            return d;
    }
    return value(*text1) - value(*text2);
}

std::int32_t CompareTextNoCase(const char* text1, const char* text2) {
    const Fold fold;
    for (; *text1 != 0 && *text2 != 0; ++text1, ++text2) {
        const std::int32_t d = fold(*text1) - fold(*text2);
        if (d != 0)
            return d;
    }
    return fold(*text1) - fold(*text2);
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
