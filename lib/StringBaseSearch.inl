//===- StringBaseSearch.inl - Search, comparison and editing ----*- C++ -*-===//
//
// Members of StringBase that look into a string (the find family, exact
// unit by unit), order two strings (case-insensitive through
// CompareTextNoCase, exact through CompareText) and edit it in place
// (erase, replace, resize; substr and copy read a span out). Included by
// StringBase.h only.
//
// Bounds: a position beyond the length raises OutOfRange2, a count is
// clipped to what remains, both before anything changes. Every in-place
// edit ends with the fit rule and moves the tail once with memmove.
//===----------------------------------------------------------------------===//
#ifndef KA_TOV_STRINGBASESEARCH_INL
#define KA_TOV_STRINGBASESEARCH_INL

#include "Compare.h"
#include "StringBaseErrors.h"

#include <cstdint>
#include <cstring>

namespace ka {
namespace tov {

namespace detail {
// Lines that the string template's bounds failures record.
constexpr std::int32_t kEditLineCopy = 895;
constexpr std::int32_t kEditLineErase = 1055;
constexpr std::int32_t kEditLineReplacePosition = 1089;
constexpr std::int32_t kEditLineReplaceTooLarge = 1095;

/// min(n, length - pos) for pos <= length: the span a count selects.
inline std::uint32_t editSpan(std::uint32_t n, std::uint32_t length, std::uint32_t pos) {
    const std::uint32_t rest = length - pos;
    return n < rest ? n : rest;
}
} // namespace detail

// --- Search ----------------------------------------------------------------

namespace detail {

/// First c in [first, last), or last: memchr for bytes.
inline const char* findUnit(const char* first, const char* last, char c) {
    const void* r = std::memchr(first, c, static_cast<std::size_t>(last - first));
    return r != nullptr ? static_cast<const char*>(r) : last;
}

/// First c in [first, last), or last. Four units at a time: a unit equal to
/// c is a zero lane of the word xor c, and a word has a zero lane exactly
/// when (w - 1 per lane) & ~w has a lane's top bit set.
inline const char16_t* findUnit(const char16_t* first, const char16_t* last, char16_t c) {
    const std::uint64_t ones = 0x0001000100010001ull;
    const std::uint64_t pattern = ones * c;
    const char16_t* p = first;
    while (last - p >= 4) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        w ^= pattern;
        if (((w - ones) & ~w & (ones << 15)) != 0)
            break;
        p += 4;
    }
    for (; p != last; ++p) {
        if (*p == c)
            return p;
    }
    return last;
}

template <class T>
const T* findUnit(const T* first, const T* last, T c) {
    for (; first != last; ++first) {
        if (*first == c)
            return first;
    }
    return last;
}

template <class T>
const T* findUnitBackward(const T* first, const T* last, T c) {
    while (last != first) {
        if (*--last == c)
            return last;
    }
    return nullptr;
}

/// Last c in [first, last), or null; the same word test from the back.
inline const char* findUnitBackward(const char* first, const char* last, char c) {
    const std::uint64_t ones = 0x0101010101010101ull;
    const std::uint64_t pattern = ones * static_cast<unsigned char>(c);
    const char* p = last;
    while (p - first >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p - 8, sizeof w);
        w ^= pattern;
        if (((w - ones) & ~w & (ones << 7)) != 0)
            break;
        p -= 8;
    }
    while (p != first) {
        if (*--p == c)
            return p;
    }
    return nullptr;
}

inline const char16_t* findUnitBackward(const char16_t* first, const char16_t* last, char16_t c) {
    const std::uint64_t ones = 0x0001000100010001ull;
    const std::uint64_t pattern = ones * c;
    const char16_t* p = last;
    while (p - first >= 4) {
        std::uint64_t w;
        std::memcpy(&w, p - 4, sizeof w);
        w ^= pattern;
        if (((w - ones) & ~w & (ones << 15)) != 0)
            break;
        p -= 4;
    }
    while (p != first) {
        if (*--p == c)
            return p;
    }
    return nullptr;
}

} // namespace detail

// The plain search: each place where the first character matches is
// compared in full, at worst length x s's length comparisons.
template <class T>
const T* searchRange(const T* first, const T* last, const T* sfirst, const T* slast) {
    const std::size_t k = static_cast<std::size_t>(slast - sfirst);
    if (k > static_cast<std::size_t>(last - first))
        return last;
    if (k == 0)
        return first;
    const T* const stop = last - (k - 1); // places where s still fits
    for (const T* p = first;; ++p) {
        p = detail::findUnit(p, stop, *sfirst);
        if (p == stop)
            return last;
        // The last character first: most places fail there, without a call.
        if (p[k - 1] == slast[-1] && std::memcmp(p, sfirst, (k - 1) * sizeof(T)) == 0)
            return p;
    }
}

template <class T, class O, class Tag>
typename StringBase<T, O, Tag>::size_type StringBase<T, O, Tag>::find(T c, size_type pos) const {
    if (pos >= length())
        return npos;
    const T* r = detail::findUnit(m_Begin + pos, m_End, c);
    return r == m_End ? npos : static_cast<size_type>(r - m_Begin);
}

template <class T, class O, class Tag>
typename StringBase<T, O, Tag>::size_type StringBase<T, O, Tag>::find(const StringBase& s,
                                                                      size_type pos) const {
    if (pos >= length())
        return npos;
    const T* r = searchRange<T>(m_Begin + pos, m_End, s.m_Begin, s.m_End);
    return r == m_End ? npos : static_cast<size_type>(r - m_Begin);
}

template <class T, class O, class Tag>
typename StringBase<T, O, Tag>::size_type StringBase<T, O, Tag>::rfind(T c, size_type pos) const {
    const size_type len = length();
    if (len == 0)
        return npos;
    const size_type from = pos < len - 1 ? pos : len - 1;
    const T* r = detail::findUnitBackward(m_Begin, m_Begin + from + 1, c);
    return r == nullptr ? npos : static_cast<size_type>(r - m_Begin);
}

template <class T, class O, class Tag>
typename StringBase<T, O, Tag>::size_type StringBase<T, O, Tag>::rfind(const StringBase& s,
                                                                       size_type pos) const {
    const size_type len = length();
    const size_type k = s.length();
    if (k > len)
        return npos;
    size_type i = pos < len - k ? pos : len - k;
    if (k == 0)
        return i;
    // Compared in full only where the first character matches.
    const T lead = s.m_Begin[0];
    for (;; --i) {
        if (m_Begin[i] == lead && m_Begin[i + k - 1] == s.m_End[-1] &&
            std::memcmp(m_Begin + i, s.m_Begin, k * sizeof(T)) == 0)
            return i;
        if (i == 0)
            return npos;
    }
}

template <class T, class O, class Tag>
typename StringBase<T, O, Tag>::size_type
StringBase<T, O, Tag>::find_first_of(const StringBase& set, size_type pos) const {
    const size_type len = length();
    for (size_type i = pos; i < len; ++i) {
        if (set.find(m_Begin[i]) != npos)
            return i;
    }
    return npos;
}

template <class T, class O, class Tag>
typename StringBase<T, O, Tag>::size_type
StringBase<T, O, Tag>::find_first_not_of(const StringBase& set, size_type pos) const {
    const size_type len = length();
    for (size_type i = pos; i < len; ++i) {
        if (set.find(m_Begin[i]) == npos)
            return i;
    }
    return npos;
}

template <class T, class O, class Tag>
typename StringBase<T, O, Tag>::size_type StringBase<T, O, Tag>::find_last_of(const StringBase& set,
                                                                              size_type pos) const {
    const size_type len = length();
    if (len == 0)
        return npos;
    for (size_type i = pos < len - 1 ? pos : len - 1;; --i) {
        if (set.find(m_Begin[i]) != npos)
            return i;
        if (i == 0)
            return npos;
    }
}

template <class T, class O, class Tag>
typename StringBase<T, O, Tag>::size_type StringBase<T, O, Tag>::find_last_of(T c,
                                                                              size_type pos) const {
    return find_last_of(StringBase(size_type(1), c), pos);
}

template <class T, class O, class Tag>
typename StringBase<T, O, Tag>::size_type
StringBase<T, O, Tag>::find_last_not_of(const StringBase& set, size_type pos) const {
    const size_type len = length();
    if (len == 0)
        return npos;
    for (size_type i = pos < len - 1 ? pos : len - 1;; --i) {
        if (set.find(m_Begin[i]) == npos)
            return i;
        if (i == 0)
            return npos;
    }
}

template <class T, class O, class Tag>
typename StringBase<T, O, Tag>::size_type
StringBase<T, O, Tag>::find_last_not_of(T c, size_type pos) const {
    return find_last_not_of(StringBase(size_type(1), c), pos);
}

template <class T, class O, class Tag>
bool StringBase<T, O, Tag>::hasEmbeddedNul() const {
    for (const T* p = m_Begin; p != m_End; ++p) {
        if (*p == T(0))
            return true;
    }
    return false;
}

// --- Comparison ------------------------------------------------------------

template <class T, class O, class Tag>
std::int32_t StringBase<T, O, Tag>::compare(const StringBase& s) const {
    return CompareTextNoCase(m_Begin, m_End, s.m_Begin, s.m_End);
}

template <class T, class O, class Tag>
std::int32_t StringBase<T, O, Tag>::compare(size_type pos, size_type n, const T* t,
                                            size_type m) const {
    const StringBase part(*this, pos, n);
    const StringBase other = m == npos ? StringBase(t) : StringBase(t, m);
    return part.compare(other);
}

template <class T, class O, class Tag>
std::int32_t StringBase<T, O, Tag>::compareCaseSensitive(const StringBase& s) const {
    return CompareText(m_Begin, m_End, s.m_Begin, s.m_End);
}

template <class T, class O, class Tag>
bool operator<(const StringBase<T, O, Tag>& a, const StringBase<T, O, Tag>& b) {
    return a.compare(b) < 0;
}

template <class T, class O, class Tag>
bool operator==(const StringBase<T, O, Tag>& a, const StringBase<T, O, Tag>& b) {
    return a.compare(b) == 0;
}

template <class T, class O, class Tag>
bool operator!=(const StringBase<T, O, Tag>& a, const StringBase<T, O, Tag>& b) {
    return a.compare(b) != 0;
}

template <class T, class O, class Tag>
bool operator>(const StringBase<T, O, Tag>& a, const StringBase<T, O, Tag>& b) {
    return a.compare(b) > 0;
}

// --- Editing ---------------------------------------------------------------

template <class T, class O, class Tag>
StringBase<T, O, Tag> StringBase<T, O, Tag>::substr(size_type pos, size_type n) const {
    // The constructor checks pos and clips n, in exact storage.
    return StringBase(*this, pos, n);
}

template <class T, class O, class Tag>
typename StringBase<T, O, Tag>::size_type StringBase<T, O, Tag>::copy(T* d, size_type n,
                                                                      size_type pos) const {
    const size_type len = length();
    if (pos > len)
        detail::raiseStringOutOfRange(detail::kEditLineCopy);
    const size_type k = detail::editSpan(n, len, pos);
    if (k != 0)
        std::memmove(d, m_Begin + pos, k * sizeof(T));
    return k;
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>& StringBase<T, O, Tag>::erase(size_type pos, size_type n) {
    const size_type len = length();
    if (pos > len)
        detail::raiseStringOutOfRange(detail::kEditLineErase);
    const size_type k = detail::editSpan(n, len, pos);
    const size_type newLength = len - k;
    // The fit rule's answer does not depend on the move: asked first, it
    // needs nothing reloaded after it. The new length is at most the old,
    // and so at most the capacity: only capacity <= 2n is left to ask.
    const std::uint64_t blockBytes =
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(m_CapacityEnd) -
                                   reinterpret_cast<std::uintptr_t>(m_Begin));
    const bool keep = blockBytes <= 2 * static_cast<std::uint64_t>(newLength) * sizeof(T);
    // The tail moves down first and the terminator is written behind it; the
    // string then holds its new value in the old block, which is what stays
    // if the reduction fails. The terminator is stored rather than moved with
    // the tail, so that a tail of a round size is moved as one.
    T* const at = m_Begin + pos;
    std::memmove(at, at + k, (len - pos - k) * sizeof(T));
    T* const end = at + (newLength - pos);
    *end = T();
    m_End = end;
    if (!keep) {
        resizeBlock(newLength);
        m_End = m_Begin + newLength;
    }
    return *this;
}

template <class T, class O, class Tag>
T* StringBase<T, O, Tag>::erase(T* first, T* last) {
    const size_type pos = static_cast<size_type>(first - m_Begin);
    erase(pos, static_cast<size_type>(last - first));
    return m_Begin + pos;
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>& StringBase<T, O, Tag>::replace(size_type pos, size_type n,
                                                      const StringBase& s, size_type pos2,
                                                      size_type m) {
    const size_type len = length();
    const size_type sLen = s.length();
    if (pos > len || pos2 > sLen)
        detail::raiseStringOutOfRange(detail::kEditLineReplacePosition);
    const size_type k = detail::editSpan(n, len, pos);    // removed
    const size_type k2 = detail::editSpan(m, sLen, pos2); // inserted
    if (len - k >= npos - k2)
        detail::raiseStringBoundExceeded(detail::kEditLineReplaceTooLarge);
    const size_type newLength = len - k + k2;
    // The common case: another string's characters, and a string that grows
    // or keeps its block. A growing edit enlarges the block first, so that a
    // failure leaves the string as it was; then the tail moves once and the
    // characters go in.
    if (&s != this && (k2 >= k || fitKeeps(newLength))) {
        if (k2 != k) {
            if (k2 > k && !fitKeeps(newLength))
                resizeBlock(newLength);
            T* const at = m_Begin + pos;
            std::memmove(at + k2, at + k, (len - pos - k) * sizeof(T));
            T* const end = at + (newLength - pos);
            *end = T();
            m_End = end;
        }
        std::memcpy(m_Begin + pos, s.m_Begin + pos2, k2 * sizeof(T));
        return *this;
    }
    replaceSpan(pos, k, s, pos2, k2);
    return *this;
}

// The edit that takes its characters from this string itself, or shrinks
// the block: k characters from pos replaced by the k2 characters of s from
// pos2, both spans already checked and clipped.
template <class T, class O, class Tag>
void StringBase<T, O, Tag>::replaceSpan(size_type pos, size_type k, const StringBase& s,
                                        size_type pos2, size_type k2) {
    const size_type len = length();
    const size_type newLength = len - k + k2;
    const size_type tailCount = len - pos - k; // the terminator is stored anew
    const bool self = &s == this;

    if (k2 > k) {
        // Enlarge before anything moves: a failure leaves the string as it was.
        fitStorage(newLength);
        std::memmove(m_Begin + pos + k2, m_Begin + pos + k, tailCount * sizeof(T));
        m_End = m_Begin + newLength;
        *m_End = T();
        if (!self) {
            std::memcpy(m_Begin + pos, s.m_Begin + pos2, k2 * sizeof(T));
        } else {
            // The source is this string: the part of it before the old tail
            // is still in place, the part inside the tail has moved up by
            // k2 - k. Neither is overwritten before it is read.
            const size_type tailStart = pos + k;
            const size_type head = pos2 < tailStart ? detail::editSpan(k2, tailStart, pos2) : 0;
            std::memmove(m_Begin + pos, m_Begin + pos2, head * sizeof(T));
            std::memmove(m_Begin + pos + head, m_Begin + pos2 + head + (k2 - k),
                         (k2 - head) * sizeof(T));
        }
    } else if (k2 < k) {
        // The inserted characters go in first, while a source inside this
        // string is still where it was; they land before the old tail, which
        // then moves down behind them. The reduction comes last, so if it
        // fails the string holds its edited value in the old block.
        std::memmove(m_Begin + pos, s.m_Begin + pos2, k2 * sizeof(T));
        std::memmove(m_Begin + pos + k2, m_Begin + pos + k, tailCount * sizeof(T));
        m_End = m_Begin + newLength;
        *m_End = T();
        fitStorage(newLength);
        m_End = m_Begin + newLength;
    } else {
        std::memmove(m_Begin + pos, s.m_Begin + pos2, k2 * sizeof(T));
    }
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>& StringBase<T, O, Tag>::replace(size_type pos, size_type n,
                                                      const StringBase& s) {
    return replace(pos, n, s, 0, npos);
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>& StringBase<T, O, Tag>::resize(size_type n, T c) {
    const size_type len = length();
    if (n < len)
        erase(n, npos);
    else if (n > len)
        appendFill(n - len, c);
    return *this;
}

} // namespace tov
} // namespace ka

#endif // KA_TOV_STRINGBASESEARCH_INL
