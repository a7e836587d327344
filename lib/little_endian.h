//===- little_endian.h - Fixed little-endian layout in byte buffers -*- C++ -*-===//
//
// Writes and reads fixed-size unsigned values least significant byte first,
// whatever the processor's own byte order. A buffer is a cursor (the next
// byte, advanced by each call) and a limit (one past the last usable byte).
//
//   std::uint8_t buf[4], *c = buf;
//   writeLittleEndian(std::uint32_t(0x0A0B0C0D), c, buf + 4); // 0D 0C 0B 0A
//
// The bounds tests compare the request with limit - cursor and never form
// cursor + size, so a huge size cannot wrap around the end of the address
// space. A cursor already past its limit has no room at all.
//
// This header is included by the string template, which cannot see the
// exception classes; the raises live in little_endian.cpp.
//===----------------------------------------------------------------------===//
#ifndef KA_TOV_LITTLE_ENDIAN_H
#define KA_TOV_LITTLE_ENDIAN_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace ka {
namespace tov {

namespace detail {
/// BufferOverflow recording little_endian:112.
[[noreturn]] void raiseWriteOverflow();
/// DeserializationError recording little_endian:125.
[[noreturn]] void raiseReadOverflow();

inline bool fitsAt(std::size_t size, const std::uint8_t* cursor, const std::uint8_t* limit) {
    return !(limit < cursor) && size <= static_cast<std::size_t>(limit - cursor);
}
} // namespace detail

/// Returns when size bytes fit at cursor; raises BufferOverflow otherwise.
inline void checkWriteBounds(std::size_t size, const std::uint8_t* cursor,
                             const std::uint8_t* limit) {
    if (!detail::fitsAt(size, cursor, limit))
        detail::raiseWriteOverflow();
}

/// Returns when size bytes are present at cursor; raises
/// DeserializationError otherwise.
inline void checkReadBounds(std::size_t size, const std::uint8_t* cursor,
                            const std::uint8_t* limit) {
    if (!detail::fitsAt(size, cursor, limit))
        detail::raiseReadOverflow();
}

/// Stores value least significant byte first and advances cursor by its
/// size; raises BufferOverflow, writing nothing, when it does not fit.
template <class V>
void writeLittleEndian(V value, std::uint8_t*& cursor, const std::uint8_t* limit) {
    static_assert(std::is_unsigned<V>::value && !std::is_same<V, bool>::value,
                  "little-endian values are fixed-size unsigned integers");
    checkWriteBounds(sizeof(V), cursor, limit);
    for (std::size_t i = 0; i < sizeof(V); ++i) {
        cursor[i] = static_cast<std::uint8_t>(value & 0xFFu);
        value = static_cast<V>(value >> 8);
    }
    cursor += sizeof(V);
}

/// Builds value from the bytes at cursor, the first being the least
/// significant, and advances cursor by its size; raises
/// DeserializationError, changing nothing, when the bytes are not there.
template <class V>
void readLittleEndian(V& value, const std::uint8_t*& cursor, const std::uint8_t* limit) {
    static_assert(std::is_unsigned<V>::value && !std::is_same<V, bool>::value,
                  "little-endian values are fixed-size unsigned integers");
    checkReadBounds(sizeof(V), cursor, limit);
    V v = 0;
    for (std::size_t i = sizeof(V); i > 0; --i)
        v = static_cast<V>(static_cast<V>(v << 8) | cursor[i - 1]);
    value = v;
    cursor += sizeof(V);
}

} // namespace tov
} // namespace ka

#endif // KA_TOV_LITTLE_ENDIAN_H
