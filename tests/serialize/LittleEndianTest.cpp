//===- tests/serialize/LittleEndianTest.cpp - Fixed little-endian values ---===//
#include "Exception.h"
#include "little_endian.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

namespace {

using ka::tov::checkReadBounds;
using ka::tov::checkWriteBounds;
using ka::tov::readLittleEndian;
using ka::tov::writeLittleEndian;
using ka::tov::exception::BufferOverflow;
using ka::tov::exception::DeserializationError;

// Pins the stored form of fixed-width integers and the behaviour of the bounds checks around it.
// expectLayout writes a value, compares the bytes, then reads the expected bytes back, so both
// directions are tested against the same literal layout and not merely against each other. The
// Bounds cases pass one cursor, limit and size to the write check and the read check, which must
// agree. The last tests cover a cursor beyond its limit and calls that fail, after which cursor,
// buffer and value must be as before.
template <class V>
void expectLayout(V value, const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> buf(sizeof(V));
    std::uint8_t* w = buf.data();
    writeLittleEndian(value, w, buf.data() + buf.size());
    EXPECT_EQ(w, buf.data() + buf.size());
    EXPECT_EQ(buf, bytes);

    const std::uint8_t* r = bytes.data();
    V back = 0;
    readLittleEndian(back, r, bytes.data() + bytes.size());
    EXPECT_EQ(r, bytes.data() + bytes.size());
    EXPECT_EQ(back, value);
}

// The same bytes on every host: least significant first, whatever the
// processor's own order.
TEST(LittleEndian, ValuesAreStoredLeastSignificantByteFirst) {
    expectLayout<std::uint8_t>(0xA5, {0xA5});
    expectLayout<std::uint16_t>(0x1234, {0x34, 0x12});
    expectLayout<std::uint32_t>(0x0A0B0C0Du, {0x0D, 0x0C, 0x0B, 0x0A});
    expectLayout<std::uint32_t>(0xFFFFFFFEu, {0xFE, 0xFF, 0xFF, 0xFF});
    expectLayout<std::uint64_t>(0x0102030405060708ull,
                                {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01});
}

struct Bounds {
    // At most 16, the size of the test's array: the limit is computed as buf + room and may lie no
    // further than one past the end.
    std::size_t room; // bytes between cursor and limit
    std::size_t size; // bytes requested
    bool fits;
};
void PrintTo(const Bounds& c, std::ostream* os) {
    *os << "room " << c.room << " size " << c.size << (c.fits ? " fits" : " overflows");
}

class BoundsTest : public ::testing::TestWithParam<Bounds> {};

TEST_P(BoundsTest, RequestFitsOnlyWithinRoomAndNeverWraps) {
    const Bounds& c = GetParam();
    std::uint8_t buf[16] = {};
    const std::uint8_t* cursor = buf;
    const std::uint8_t* limit = buf + c.room;
    if (c.fits) {
        EXPECT_NO_THROW(checkWriteBounds(c.size, cursor, limit));
        EXPECT_NO_THROW(checkReadBounds(c.size, cursor, limit));
        return;
    }
    try {
        checkWriteBounds(c.size, cursor, limit);
        ADD_FAILURE() << "write bounds passed";
    } catch (const BufferOverflow& e) {
        // A failed write check reports 112 and a failed read check 125, both under the name
        // "little_endian". The string record tests expect the same pairs, so a change to either
        // value affects them too.
        EXPECT_STREQ(e.getFile(), "little_endian");
        EXPECT_EQ(e.getLine(), 112);
    }
    try {
        checkReadBounds(c.size, cursor, limit);
        ADD_FAILURE() << "read bounds passed";
    } catch (const DeserializationError& e) {
        EXPECT_STREQ(e.getFile(), "little_endian");
        EXPECT_EQ(e.getLine(), 125);
    }
}

// With a room of 8, a cursor plus this size lands one byte before the cursor, and plus kMaxSize -
// 7 eight bytes before it. Comparing such a sum with the limit would accept both.
constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max();

// cursor + size would wrap around to below the limit for the huge sizes.
INSTANTIATE_TEST_SUITE_P(LittleEndian, BoundsTest,
                         ::testing::Values(Bounds{0, 0, true}, Bounds{4, 4, true},
                                           Bounds{16, 5, true}, Bounds{3, 4, false},
                                           Bounds{0, 1, false}, Bounds{8, kMaxSize, false},
                                           Bounds{8, kMaxSize - 7, false},
                                           Bounds{8, 0xFFFFFFFFu, false}));

// The room here is -1, which becomes a huge number if taken as unsigned. The request is for zero
// bytes, so the order of the pointers alone has to cause the exception.
TEST(LittleEndian, CursorPastItsLimitHasNoRoom) {
    std::uint8_t buf[8] = {};
    EXPECT_THROW(checkWriteBounds(0, buf + 5, buf + 4), BufferOverflow);
    EXPECT_THROW(checkReadBounds(0, buf + 5, buf + 4), DeserializationError);
}

TEST(LittleEndian, FailedWriteOrReadLeavesCursorBufferAndValueAlone) {
    std::uint8_t buf[4];
    std::memset(buf, 0x55, sizeof buf);
    // Starting at buf + 1 leaves three bytes for a four-byte value, one too few. None of the bytes
    // 01 to 04 equals the fill 0x55, so even a partial write would show.
    std::uint8_t* w = buf + 1;
    EXPECT_THROW(writeLittleEndian(std::uint32_t(0x01020304u), w, buf + 4), BufferOverflow);
    EXPECT_EQ(w, buf + 1);
    for (std::uint8_t b : buf)
        EXPECT_EQ(b, 0x55);

    const std::uint8_t* r = buf + 1;
    std::uint32_t v = 7;
    EXPECT_THROW(readLittleEndian(v, r, buf + 4), DeserializationError);
    EXPECT_EQ(r, buf + 1);
    EXPECT_EQ(v, 7u);
}

} // namespace
