//===- Compare.h - Case-insensitive and exact text comparison ---*- C++ -*-===//
//
// Two families of comparison over wide (16-bit) and narrow (8-bit)
// characters, each as a pair of ranges or a pair of NUL-terminated texts.
// The sign orders the first operand against the second; the magnitude is a
// character difference or a length difference. Characters compare as
// unsigned values.
//
// CompareTextNoCase folds as toupper does in the default "C" locale, whatever
// locale the process has set: only a-z change (to A-Z); every other byte and
// wide unit, accented letters included, compares as it is. CompareText
// compares exactly.
//
//   operands                    result at first difference   no difference
//   ranges (both families)      (folded) c1 - c2             len1 - len2
//   wide texts, no case         folded u1 - folded u2        u1 - u2 at end
//   narrow texts, no case       folded b1 - folded b2        same, at end
//   wide texts, exact           u1 - u2                      u1 - u2 at end
//   narrow ranges, exact        strncmp of the byte pair     len1 - len2
//   narrow texts, exact         strcmp                       strcmp
//
// A zero character inside a range is an ordinary character.
//===----------------------------------------------------------------------===//
#ifndef KA_TOV_COMPARE_H
#define KA_TOV_COMPARE_H

#include <cstdint>

namespace ka {
namespace tov {

/// Case-insensitive comparison of [first1, last1) with [first2, last2).
std::int32_t CompareTextNoCase(const char16_t* first1, const char16_t* last1,
                               const char16_t* first2, const char16_t* last2);
/// Case-insensitive comparison of [first1, last1) with [first2, last2).
std::int32_t CompareTextNoCase(const char* first1, const char* last1, const char* first2,
                               const char* last2);
/// Case-insensitive comparison of two terminated texts; at the end the
/// units are compared unfolded: ("ab", "abc") => 0 - 'c'.
std::int32_t CompareTextNoCase(const char16_t* text1, const char16_t* text2);
/// Case-insensitive comparison of two terminated texts; at the end the
/// bytes are compared folded: ("ab", "abc") => 0 - 'C'.
std::int32_t CompareTextNoCase(const char* text1, const char* text2);

/// Exact comparison of [first1, last1) with [first2, last2).
std::int32_t CompareText(const char16_t* first1, const char16_t* last1, const char16_t* first2,
                         const char16_t* last2);
/// Exact comparison of [first1, last1) with [first2, last2); a differing
/// byte pair yields strncmp's result for that pair.
std::int32_t CompareText(const char* first1, const char* last1, const char* first2,
                         const char* last2);
/// Exact comparison of two terminated wide texts.
std::int32_t CompareText(const char16_t* text1, const char16_t* text2);
/// strcmp(text1, text2).
std::int32_t CompareText(const char* text1, const char* text2);

} // namespace tov
} // namespace ka

#endif // KA_TOV_COMPARE_H
