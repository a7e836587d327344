//===- StringBaseSerialize.inl - Little-endian string records --*- C++ -*-===//
//
// Included by StringBase.h. Two record layouts, both starting with an
// unsigned 32-bit count stored least significant byte first:
//
//   wide string    n = UTF-8 byte count, then the n bytes (no terminator)
//                  "AB"     => 02 00 00 00 41 42
//                  u"\xE9"  => 02 00 00 00 C3 A9
//   narrow string  n = length + 1, then the bytes and a stored 0
//                  "AB"     => 03 00 00 00 41 42 00
//                  ""       => 01 00 00 00 00
//
// Writing checks the whole record's room before the first byte is written.
// Reading works on a copy of the cursor and validates (and, for the wide
// string, decodes into a temporary buffer) before the string is touched, so
// a failure leaves both the string and the caller's cursor as they were.
//===----------------------------------------------------------------------===//
#ifndef KA_TOV_STRINGBASESERIALIZE_INL
#define KA_TOV_STRINGBASESERIALIZE_INL

#include "StringBaseErrors.h"
#include "Utf8ToWide.h"
#include "little_endian.h"

#include <cstring>
#include <memory>
#include <type_traits>

namespace ka {
namespace tov {
namespace detail {

/// Line recorded for a narrow record whose count is 0 or whose last counted
/// byte is not the terminator.
constexpr std::int32_t kBadNarrowRecordLine = 1274;

/// Size of a record of the given bytes (count field included) as the 32-bit
/// value serializedSize reports. A record beyond 32 bits can be written into
/// no buffer: serializedSize and serialize both raise BufferOverflow for it.
inline std::uint32_t recordSize(std::uint64_t bytes) {
    if (bytes > 0xFFFFFFFFu)
        raiseWriteOverflow();
    return static_cast<std::uint32_t>(bytes);
}

/// The wide string stores UTF-8 records, the narrow strings raw bytes.
template <class T>
struct IsWideChar : std::is_same<T, char16_t> {};

} // namespace detail

template <class T, class O, class Tag>
std::uint32_t StringBase<T, O, Tag>::serializedSize() const {
    if constexpr (detail::IsWideChar<T>::value)
        return detail::recordSize(4u +
                                  static_cast<std::uint64_t>(WideToUtf8Length(m_Begin, m_End)));
    else
        return detail::recordSize(static_cast<std::uint64_t>(length()) + 5u);
}

template <class T, class O, class Tag>
void StringBase<T, O, Tag>::serialize(std::uint8_t*& cursor, const std::uint8_t* limit) const {
    if constexpr (detail::IsWideChar<T>::value) {
        const std::size_t n = WideToUtf8Length(m_Begin, m_End);
        checkWriteBounds(detail::recordSize(4u + static_cast<std::uint64_t>(n)), cursor, limit);
        if (n == 0) {
            writeLittleEndian(std::uint32_t(0), cursor, limit);
            return;
        }
        const std::unique_ptr<char[]> bytes(WideToUtf8(m_Begin, m_End));
        std::uint8_t* w = cursor;
        writeLittleEndian(static_cast<std::uint32_t>(n), w, limit);
        std::memcpy(w, bytes.get(), n);
        cursor = w + n;
    } else {
        const std::size_t len = length();
        checkWriteBounds(detail::recordSize(static_cast<std::uint64_t>(len) + 5u), cursor, limit);
        writeLittleEndian(static_cast<std::uint32_t>(len + 1u), cursor, limit);
        for (const T* p = m_Begin; p != m_End; ++p)
            writeLittleEndian(static_cast<std::uint8_t>(*p), cursor, limit);
        writeLittleEndian(std::uint8_t(0), cursor, limit);
    }
}

template <class T, class O, class Tag>
void StringBase<T, O, Tag>::deserialize(const std::uint8_t*& cursor, const std::uint8_t* limit) {
    const std::uint8_t* w = cursor;
    std::uint32_t n = 0;
    readLittleEndian(n, w, limit);
    if constexpr (detail::IsWideChar<T>::value) {
        if (n == 0) {
            fitStorage(0);
            *m_Begin = T();
            m_End = m_Begin;
        } else {
            checkReadBounds(n, w, limit);
            const char* bytes = reinterpret_cast<const char*>(w);
            const std::size_t count = Utf8ToWideLength(bytes, n);
            const std::unique_ptr<char16_t[]> units(Utf8ToWide(bytes, n));
            // count <= n <= 0xFFFFFFFF; fitStorage refuses what no string holds.
            const size_type len = static_cast<size_type>(count);
            fitStorage(len);
            std::memcpy(m_Begin, units.get(), (count + 1) * sizeof(T));
            m_End = m_Begin + len;
        }
        cursor = w + n;
    } else {
        checkReadBounds(n, w, limit);
        if (n == 0 || w[n - 1] != 0)
            detail::raiseStringDeserializationError(detail::kBadNarrowRecordLine);
        const size_type len = n - 1;
        fitStorage(len);
        m_End = m_Begin + len;
        for (T* p = m_Begin; p != m_End + 1; ++p) {
            std::uint8_t b = 0;
            readLittleEndian(b, w, limit);
            *p = static_cast<T>(b);
        }
        cursor = w;
    }
}

} // namespace tov
} // namespace ka

#endif // KA_TOV_STRINGBASESERIALIZE_INL
