//===- StringBaseCore.inl - Storage, construction, assignment, append -*- C++ -*-===//
//
// Included by StringBase.h. Storage comes from the memory helpers and is
// sized by three rules: exact (constructors), fit (assignment and edits) and
// growth (append). Every byte count is computed in 64 bits and refused as
// std::bad_alloc, before anything changes, when it would exceed the longest
// string (0xFFFFFFFE characters) or the platform's size_t.
//===----------------------------------------------------------------------===//
#ifndef KA_TOV_STRINGBASECORE_INL
#define KA_TOV_STRINGBASECORE_INL

#include "Memory.h"
#include "StringBaseErrors.h"
#include "osdep/AnsiToWide.h"
#include "osdep/WideToAnsi.h"

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

namespace ka {
namespace tov {
namespace detail {

/// The longest string: one character short of npos.
constexpr std::uint64_t kMaxStringLength = 0xFFFFFFFEu;

/// Bytes of a block holding n characters of type T and the terminator;
/// false when n exceeds the longest string or the bytes exceed size_t.
template <class T>
inline bool storageBytes(std::uint64_t n, std::size_t& bytes) {
    if (n > kMaxStringLength)
        return false;
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::size_t>::max()) / sizeof(T);
    if (n + 1 > limit)
        return false;
    bytes = static_cast<std::size_t>((n + 1) * sizeof(T));
    return true;
}

/// As storageBytes, raising std::bad_alloc when the request does not fit.
template <class T>
inline std::size_t storageBytesOrRaise(std::uint64_t n) {
    std::size_t bytes = 0;
    if (!storageBytes<T>(n, bytes))
        raiseStringTooLarge();
    return bytes;
}

/// Characters in [first, last) as a string length, refused when too long.
template <class C>
inline std::uint32_t rangeLength(const C* first, const C* last) {
    const std::uint64_t n = static_cast<std::uint64_t>(last - first);
    if (n > kMaxStringLength)
        raiseStringTooLarge();
    return static_cast<std::uint32_t>(n);
}

/// Characters before the first 0 of text; a null pointer is the empty text.
template <class C>
inline std::uint32_t textLength(const C* text) {
    if (text == nullptr)
        return 0;
    const std::uint64_t n = std::char_traits<C>::length(text);
    if (n > kMaxStringLength)
        raiseStringTooLarge();
    return static_cast<std::uint32_t>(n);
}

/// True when p lies in [first, last] (a total order, so unrelated pointers
/// compare safely).
template <class C>
inline bool pointsInto(const C* p, const C* first, const C* last) {
    return std::less_equal<const C*>()(first, p) && std::less_equal<const C*>()(p, last);
}

/// The conversion that turns the other width into this one.
inline void convertWidth(const char* first, const char* last, const char* locale,
                         char16_t*& outBegin, char16_t*& outEnd) {
    osdep::AnsiToWide(first, last, locale, outBegin, outEnd);
}
inline void convertWidth(const char16_t* first, const char16_t* last, const char* locale,
                         char*& outBegin, char*& outEnd) {
    osdep::WideToAnsi(first, last, locale, outBegin, outEnd);
}

} // namespace detail

// --- Internal storage operations -------------------------------------------

// n <= capacity <= 2n, as capacity - n <= n in unsigned arithmetic (a
// capacity below n wraps around to a large value), and in bytes, so that the
// block's size needs no division by the character's width.
template <class T, class O, class Tag>
bool StringBase<T, O, Tag>::fitKeeps(size_type n) const {
    const std::uint64_t c =
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(m_CapacityEnd) -
                                   reinterpret_cast<std::uintptr_t>(m_Begin));
    const std::uint64_t bytes = static_cast<std::uint64_t>(n) * sizeof(T);
    return c - bytes <= bytes;
}

template <class T, class O, class Tag>
void StringBase<T, O, Tag>::allocateExact(size_type n) {
    const std::size_t bytes = detail::storageBytesOrRaise<T>(n);
    m_Begin = static_cast<T*>(AllocateMemory(bytes));
    m_End = m_Begin + n;
    m_CapacityEnd = m_End;
    *m_End = T();
}

template <class T, class O, class Tag>
void StringBase<T, O, Tag>::releaseStorage() {
    FreeMemory(m_Begin);
    m_Begin = nullptr;
}

// Keeps the block when n <= capacity <= 2n, otherwise reallocates it to
// exactly n characters. The heap keeps the contents up to the smaller size,
// so a caller that shrinks must move what it keeps below n first. m_End is
// left for the caller to set (it is clipped to the block meanwhile). On
// failure nothing changes.
template <class T, class O, class Tag>
void StringBase<T, O, Tag>::fitStorage(size_type n) {
    if (!fitKeeps(n))
        resizeBlock(n);
}

template <class T, class O, class Tag>
void StringBase<T, O, Tag>::resizeBlock(size_type n) {
    const std::size_t bytes = detail::storageBytesOrRaise<T>(n);
    const size_type keep = length() < n ? length() : n;
    T* block = static_cast<T*>(ReallocateMemory(m_Begin, bytes));
    m_Begin = block;
    m_End = block + keep;
    m_CapacityEnd = block + n;
}

// Resizes the block for the new length n: twice n when the heap gives it (and
// the size fits), otherwise exactly n. On failure nothing changes.
template <class T, class O, class Tag>
void StringBase<T, O, Tag>::growStorage(size_type n) {
    const size_type len = length();
    const std::uint64_t doubled = 2 * static_cast<std::uint64_t>(n);
    std::size_t bytes = 0;
    T* block = nullptr;
    std::uint64_t cap = n;
    if (detail::storageBytes<T>(doubled, bytes)) {
        block = static_cast<T*>(TryReallocateMemory(m_Begin, bytes));
        if (block != nullptr)
            cap = doubled;
    }
    if (block == nullptr)
        block = static_cast<T*>(ReallocateMemory(m_Begin, detail::storageBytesOrRaise<T>(n)));
    m_Begin = block;
    m_End = block + len;
    m_CapacityEnd = block + cap;
}

// Grows the block for n more characters (n > capacity - length): refuses a
// result beyond the longest string, then applies the growth rule. Kept out of
// the appends' fast paths, which need only the room test: while the n
// characters fit, the new length is at most the capacity, which never exceeds
// the longest string.
template <class T, class O, class Tag>
void StringBase<T, O, Tag>::growForAppend(size_type n) {
    const std::uint64_t newLength = static_cast<std::uint64_t>(length()) + n;
    if (newLength > detail::kMaxStringLength)
        detail::raiseStringTooLarge();
    growStorage(static_cast<size_type>(newLength));
}

template <class T, class O, class Tag>
void StringBase<T, O, Tag>::appendRaw(const T* p, size_type n) {
    if (n == 0)
        return;
    if (n > static_cast<std::size_t>(m_CapacityEnd - m_End)) {
        // A source inside this string's block is found again after the move.
        const bool inside = detail::pointsInto<T>(p, m_Begin, m_End);
        const std::ptrdiff_t offset = inside ? p - m_Begin : 0;
        growForAppend(n);
        if (inside)
            p = m_Begin + offset;
    }
    std::memcpy(m_End, p, static_cast<std::size_t>(n) * sizeof(T));
    m_End += n;
    *m_End = T();
}

template <class T, class O, class Tag>
void StringBase<T, O, Tag>::appendFill(size_type n, T c) {
    if (n == 0)
        return;
    if (n > static_cast<std::size_t>(m_CapacityEnd - m_End))
        growForAppend(n);
    std::char_traits<T>::assign(m_End, n, c);
    m_End += n;
    *m_End = T();
}

// Converts into a temporary array, copies it into exact storage and releases
// the array on every way out. An empty source converts nothing.
template <class T, class O, class Tag>
void StringBase<T, O, Tag>::constructConverted(const O* p, size_type n, const char* locale) {
    if (n == 0) {
        allocateExact(0);
        return;
    }
    if (n > detail::kMaxStringLength)
        detail::raiseStringTooLarge();
    T* converted = nullptr;
    T* convertedEnd = nullptr;
    detail::convertWidth(p, p + n, locale, converted, convertedEnd);
    std::unique_ptr<T[]> release(converted);
    const size_type k = detail::rangeLength<T>(converted, convertedEnd);
    allocateExact(k);
    std::memcpy(m_Begin, converted, static_cast<std::size_t>(k) * sizeof(T));
}

// --- Construction, destruction and assignment ------------------------------

template <class T, class O, class Tag>
StringBase<T, O, Tag>::StringBase() {
    allocateExact(0);
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>::StringBase(const T* text) {
    const size_type n = detail::textLength(text);
    allocateExact(n);
    if (n != 0)
        std::memcpy(m_Begin, text, static_cast<std::size_t>(n) * sizeof(T));
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>::StringBase(const T* first, const T* last) {
    const size_type n = detail::rangeLength(first, last);
    allocateExact(n);
    if (n != 0)
        std::memcpy(m_Begin, first, static_cast<std::size_t>(n) * sizeof(T));
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>::StringBase(const StringBase& s, size_type pos, size_type n) {
    const size_type len = s.length();
    if (pos > len)
        detail::raiseStringOutOfRange(539);
    const size_type k = n < len - pos ? n : len - pos;
    allocateExact(k);
    if (k != 0)
        std::memcpy(m_Begin, s.m_Begin + pos, static_cast<std::size_t>(k) * sizeof(T));
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>::StringBase(const T* p, size_type n) {
    allocateExact(n);
    if (n != 0)
        std::memcpy(m_Begin, p, static_cast<std::size_t>(n) * sizeof(T));
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>::StringBase(size_type n, T c) {
    allocateExact(n);
    std::char_traits<T>::assign(m_Begin, n, c);
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>::StringBase(const StringBase& a, const StringBase& b) {
    const std::uint64_t total = static_cast<std::uint64_t>(a.length()) + b.length();
    if (total > detail::kMaxStringLength)
        detail::raiseStringTooLarge();
    allocateExact(static_cast<size_type>(total));
    if (a.length() != 0)
        std::memcpy(m_Begin, a.m_Begin, static_cast<std::size_t>(a.length()) * sizeof(T));
    if (b.length() != 0)
        std::memcpy(m_Begin + a.length(), b.m_Begin,
                    static_cast<std::size_t>(b.length()) * sizeof(T));
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>::StringBase(const StringBase& other) {
    const size_type n = other.length();
    allocateExact(n);
    if (n != 0)
        std::memcpy(m_Begin, other.m_Begin, static_cast<std::size_t>(n) * sizeof(T));
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>::~StringBase() {
    releaseStorage();
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>& StringBase<T, O, Tag>::operator=(const StringBase& s) {
    if (s.m_Begin == m_Begin)
        return *this;
    const size_type n = s.length();
    fitStorage(n);
    // Both blocks exist (a string never has a null block), so a count of 0
    // needs no test; the end is taken before the copy, which cannot move it.
    T* const end = m_Begin + n;
    std::memcpy(m_Begin, s.m_Begin, static_cast<std::size_t>(n) * sizeof(T));
    m_End = end;
    *end = T();
    return *this;
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>& StringBase<T, O, Tag>::operator=(const T* text) {
    if (text == m_Begin)
        return *this;
    const size_type n = detail::textLength(text);
    if (n != 0 && detail::pointsInto<T>(text, m_Begin, m_End)) {
        // Text inside this string's own block: while the block stays, move the
        // text down in place; when it must be resized, take a copy first so a
        // failed resize leaves the value untouched.
        if (fitKeeps(n)) {
            std::memmove(m_Begin, text, static_cast<std::size_t>(n) * sizeof(T));
            m_End = m_Begin + n;
            *m_End = T();
            return *this;
        }
        const StringBase copy(text, n);
        return *this = copy;
    }
    fitStorage(n);
    if (n != 0)
        std::memcpy(m_Begin, text, static_cast<std::size_t>(n) * sizeof(T));
    m_End = m_Begin + n;
    *m_End = T();
    return *this;
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>& StringBase<T, O, Tag>::assign(const T* p, size_type n) {
    StringBase fresh(p, n);
    swap(fresh);
    return *this;
}

template <class T, class O, class Tag>
void StringBase<T, O, Tag>::swap(StringBase& other) {
    T* begin = m_Begin;
    T* end = m_End;
    T* capacityEnd = m_CapacityEnd;
    m_Begin = other.m_Begin;
    m_End = other.m_End;
    m_CapacityEnd = other.m_CapacityEnd;
    other.m_Begin = begin;
    other.m_End = end;
    other.m_CapacityEnd = capacityEnd;
}

// --- Conversion from the other width ---------------------------------------

template <class T, class O, class Tag>
StringBase<T, O, Tag>::StringBase(const O* text) {
    constructConverted(text, detail::textLength(text), detail::ConversionLocale<Tag>::name());
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>::StringBase(const O* first, const O* last) {
    constructConverted(first, detail::rangeLength(first, last),
                       detail::ConversionLocale<Tag>::name());
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>::StringBase(const O* p, size_type n) {
    constructConverted(p, n, detail::ConversionLocale<Tag>::name());
}

// The wide string takes the locale of the narrow string it is built from; a
// narrow string always uses its own.
template <class T, class O, class Tag>
template <class Tag2>
StringBase<T, O, Tag>::StringBase(const StringBase<O, T, Tag2>& s) {
    const char* locale = std::is_same<Tag, T>::value ? detail::ConversionLocale<Tag2>::name()
                                                     : detail::ConversionLocale<Tag>::name();
    constructConverted(s.m_Begin, s.length(), locale);
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>& StringBase<T, O, Tag>::operator=(const O* text) {
    StringBase fresh(text);
    swap(fresh);
    return *this;
}

// --- Append -----------------------------------------------------------------

template <class T, class O, class Tag>
StringBase<T, O, Tag>& StringBase<T, O, Tag>::append(const StringBase& s, size_type pos,
                                                     size_type n) {
    const size_type len = s.length();
    if (pos > len)
        detail::raiseStringOutOfRange(539);
    appendRaw(s.m_Begin + pos, n < len - pos ? n : len - pos);
    return *this;
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>& StringBase<T, O, Tag>::append(const StringBase& s) {
    appendRaw(s.m_Begin, s.length());
    return *this;
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>& StringBase<T, O, Tag>::append(const T* text) {
    appendRaw(text, detail::textLength(text));
    return *this;
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>& StringBase<T, O, Tag>::append(const T* text, size_type n) {
    const size_type len = detail::textLength(text);
    appendRaw(text, n < len ? n : len);
    return *this;
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>& StringBase<T, O, Tag>::append(size_type n, T c) {
    appendFill(n, c);
    return *this;
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>& StringBase<T, O, Tag>::append(T c) {
    // One character: the room test alone on the way that does not grow.
    if (m_End == m_CapacityEnd)
        growForAppend(1);
    *m_End = c;
    *++m_End = T();
    return *this;
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>& StringBase<T, O, Tag>::operator+=(const T* text) {
    return append(text);
}

template <class T, class O, class Tag>
StringBase<T, O, Tag>& StringBase<T, O, Tag>::operator+=(const StringBase& s) {
    return append(s);
}

template <class T, class O, class Tag>
StringBase<T, O, Tag> operator+(const StringBase<T, O, Tag>& a, const StringBase<T, O, Tag>& b) {
    return StringBase<T, O, Tag>(a, b);
}

} // namespace tov
} // namespace ka

#endif // KA_TOV_STRINGBASECORE_INL
