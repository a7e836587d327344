//===- StringBase.h - The library's string class template ------*- C++ -*-===//
//
// A heap-backed character sequence with an explicit length, always followed
// by a 0 terminator. Three pointers and nothing else: no small-string buffer,
// no sharing. Comparisons ignore letter case, searches are exact.
//
// Instantiations:
//   WideString  = StringBase<char16_t, char, char16_t>  (16-bit units)
//   AnsiString  = StringBase<char, char16_t, AnsiTag>    (8-bit, locale "")
//   AsciiString = StringBase<char, char16_t, AsciiTag>   (8-bit, "US-ASCII")
//
// Storage rules (capacity is observable):
//   exact  - constructors, operator+, substr, conversion assignment
//   fit    - operator=, erase, replace, shrinking resize, deserialize:
//            keep the block when n <= capacity <= 2n, else exactly n
//   growth - append, +=, lengthening resize: keep while it fits, else 2n,
//            falling back to n when the doubled request fails
//
// The member definitions live in the .inl files included at the end.
//===----------------------------------------------------------------------===//
#ifndef KA_TOV_STRINGBASE_H
#define KA_TOV_STRINGBASE_H

#include <cstddef>
#include <cstdint>

namespace ka {
namespace tov {

/// Tag of the narrow string whose conversions use the default locale "".
struct AnsiTag {
    static constexpr const char* locale() { return ""; }
};
/// Tag of the narrow string whose conversions use the locale "US-ASCII".
struct AsciiTag {
    static constexpr const char* locale() { return "US-ASCII"; }
};

template <class T, class O, class Tag>
class StringBase;

namespace detail {
/// Locale name of a conversion between a string with tag Tag and the other
/// width. The wide string's own tag is its character type; conversions
/// involving it take the locale of the narrow side.
template <class Tag>
struct ConversionLocale {
    static constexpr const char* name() { return Tag::locale(); }
};
template <>
struct ConversionLocale<char16_t> {
    static constexpr const char* name() { return ""; }
};
} // namespace detail

template <class T, class O, class Tag>
class StringBase {
public:
    using value_type = T;
    using other_type = O;
    using size_type = std::uint32_t;
    using iterator = T*;
    using const_iterator = const T*;

    static const size_type npos = 0xFFFFFFFFu;

    // --- Construction, destruction and assignment --------------------------
    StringBase();
    /// Characters up to the first 0; a null pointer is the empty text.
    StringBase(const T* text);
    /// Characters in [first, last).
    StringBase(const T* first, const T* last);
    /// At most n characters of s from pos; OutOfRange2 when pos > s.length().
    StringBase(const StringBase& s, size_type pos, size_type n);
    /// The n characters at p, zero characters included; p may be null if n == 0.
    StringBase(const T* p, size_type n);
    /// n copies of c.
    StringBase(size_type n, T c);
    /// a followed by b (behind operator+).
    StringBase(const StringBase& a, const StringBase& b);
    StringBase(const StringBase& other);
    ~StringBase();

    StringBase& operator=(const StringBase& s);
    /// A null pointer is the empty text.
    StringBase& operator=(const T* text);
    /// New exact storage holding the n characters at p; the old block is released.
    StringBase& assign(const T* p, size_type n);

    // --- Conversion from the other width (always exact storage) -----------
    /// NUL-terminated text of the other width; a null pointer is the empty text.
    StringBase(const O* text);
    /// Range of the other width.
    StringBase(const O* first, const O* last);
    /// Pointer and count of the other width.
    StringBase(const O* p, size_type n);
    /// A string of the other width (zero characters inside are kept).
    template <class Tag2>
    StringBase(const StringBase<O, T, Tag2>& s);
    /// Builds new exact storage, then releases the old block.
    StringBase& operator=(const O* text);

    // --- Append ------------------------------------------------------------
    StringBase& append(const StringBase& s, size_type pos, size_type n);
    StringBase& append(const StringBase& s);
    StringBase& append(const T* text);
    /// The first min(n, strlen(text)) characters of text.
    StringBase& append(const T* text, size_type n);
    StringBase& append(size_type n, T c);
    StringBase& append(T c);
    StringBase& operator+=(const T* text);
    StringBase& operator+=(const StringBase& s);

    // --- Access and size ---------------------------------------------------
    const T* c_str() const { return m_Begin; }
    T* begin() { return m_Begin; }
    T* end() { return m_End; }
    const T* begin() const { return m_Begin; }
    const T* end() const { return m_End; }
    T& operator[](size_type i) { return m_Begin[i]; }
    const T& operator[](size_type i) const { return m_Begin[i]; }
    size_type length() const { return static_cast<size_type>(m_End - m_Begin); }
    size_type size() const { return length(); }
    /// Characters the block can hold without growing (the terminator aside).
    size_type capacity() const { return static_cast<size_type>(m_CapacityEnd - m_Begin); }
    bool empty() const { return m_End == m_Begin; }
    void swap(StringBase& other);

    // --- Search (exact) ----------------------------------------------------
    size_type find(T c, size_type pos = 0) const;
    size_type find(const StringBase& s, size_type pos = 0) const;
    size_type rfind(T c, size_type pos = npos) const;
    size_type rfind(const StringBase& s, size_type pos = npos) const;
    size_type find_first_of(const StringBase& set, size_type pos = 0) const;
    size_type find_first_not_of(const StringBase& set, size_type pos = 0) const;
    size_type find_last_of(const StringBase& set, size_type pos = npos) const;
    size_type find_last_of(T c, size_type pos = npos) const;
    size_type find_last_not_of(const StringBase& set, size_type pos = npos) const;
    size_type find_last_not_of(T c, size_type pos = npos) const;
    bool hasEmbeddedNul() const;

    // --- Comparison --------------------------------------------------------
    /// Case-insensitive (CompareTextNoCase).
    std::int32_t compare(const StringBase& s) const;
    /// Substring (pos, n) against the m characters at t, or the text t when m == npos.
    std::int32_t compare(size_type pos, size_type n, const T* t, size_type m) const;
    /// Exact (CompareText).
    std::int32_t compareCaseSensitive(const StringBase& s) const;

    // --- Editing -----------------------------------------------------------
    StringBase substr(size_type pos = 0, size_type n = npos) const;
    /// Copies at most n characters from pos to d (no terminator); returns the count.
    size_type copy(T* d, size_type n, size_type pos = 0) const;
    StringBase& erase(size_type pos = 0, size_type n = npos);
    T* erase(T* first, T* last);
    StringBase& replace(size_type pos, size_type n, const StringBase& s, size_type pos2,
                        size_type m);
    StringBase& replace(size_type pos, size_type n, const StringBase& s);
    StringBase& resize(size_type n, T c);

    // --- Serialization (little-endian records) -----------------------------
    /// Bytes of the record serialize writes: 4 + UTF-8 bytes (wide), length + 5
    /// (narrow). A record beyond 32 bits fits no buffer: BufferOverflow, as
    /// serialize raises for it.
    std::uint32_t serializedSize() const;
    void serialize(std::uint8_t*& cursor, const std::uint8_t* limit) const;
    void deserialize(const std::uint8_t*& cursor, const std::uint8_t* limit);

private:
    template <class, class, class>
    friend class StringBase;

    /// The fit rule's test: the block is kept for n characters when
    /// n <= capacity <= 2n.
    bool fitKeeps(size_type n) const;
    void fitStorage(size_type n);
    /// Reallocates the block to exactly n characters: fitStorage once its
    /// test has said the block cannot stay.
    void resizeBlock(size_type n);
    /// replace once the spans are checked, where the source is this string or
    /// the block shrinks. Kept out of line, so that replace's common case
    /// stays small enough to inline.
    __attribute__((noinline)) void replaceSpan(size_type pos, size_type k, const StringBase& s,
                                               size_type pos2, size_type k2);
    void growStorage(size_type n);
    void growForAppend(size_type n);
    void appendRaw(const T* p, size_type n);
    void appendFill(size_type n, T c);
    void releaseStorage();
    /// Points the three fields at a fresh exact block of n characters (terminated at n).
    void allocateExact(size_type n);
    /// Builds storage from the n characters of the other width at p (exact rule),
    /// converting with the given locale name.
    void constructConverted(const O* p, size_type n, const char* locale);

    T* m_Begin;
    T* m_End;
    T* m_CapacityEnd;
};

using WideString = StringBase<char16_t, char, char16_t>;
using AnsiString = StringBase<char, char16_t, AnsiTag>;
using AsciiString = StringBase<char, char16_t, AsciiTag>;

template <class T, class O, class Tag>
StringBase<T, O, Tag> operator+(const StringBase<T, O, Tag>& a, const StringBase<T, O, Tag>& b);
template <class T, class O, class Tag>
bool operator<(const StringBase<T, O, Tag>& a, const StringBase<T, O, Tag>& b);
template <class T, class O, class Tag>
bool operator==(const StringBase<T, O, Tag>& a, const StringBase<T, O, Tag>& b);
template <class T, class O, class Tag>
bool operator!=(const StringBase<T, O, Tag>& a, const StringBase<T, O, Tag>& b);
template <class T, class O, class Tag>
bool operator>(const StringBase<T, O, Tag>& a, const StringBase<T, O, Tag>& b);

/// First place in [first, last) where [sfirst, slast) occurs, or last.
template <class T>
const T* searchRange(const T* first, const T* last, const T* sfirst, const T* slast);

} // namespace tov
} // namespace ka

#include "StringBaseCore.inl"
#include "StringBaseSearch.inl"
#include "StringBaseSerialize.inl"

#endif // KA_TOV_STRINGBASE_H
