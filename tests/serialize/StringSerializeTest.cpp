//===- tests/serialize/StringSerializeTest.cpp - String records ------------===//
//
// Records are compared byte for byte: the layout is stored, so it must be
// the same on the little-endian host and the big-endian target.
//===----------------------------------------------------------------------===//
#include "Exception.h"
#include "Memory.h"
#include "StringBase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace {

using ka::tov::AnsiString;
using ka::tov::AsciiString;
using ka::tov::WideString;
using Bytes = std::vector<std::uint8_t>;

// Checks string records byte for byte in both directions, together with what must stay unchanged
// when an operation fails. Literal records drive the round trips: a string is serialized into a
// block of exactly the record's size, then deserialized over an older value. Malformed records,
// short buffers and injected allocation failures must leave string, cursor and buffer as they
// were. The helpers convert between library strings and standard ones by explicit length, so
// embedded zeros take part in the comparisons, and hex makes mismatching bytes readable.
std::string hex(const Bytes& bytes) {
    std::string out;
    // Two hex digits and the NUL need three of these four bytes.
    char b[4];
    for (std::uint8_t c : bytes) {
        std::snprintf(b, sizeof b, "%02X", c);
        out += out.empty() ? "" : " ";
        out += b;
    }
    return out.empty() ? "empty" : out;
}

WideString wide(const std::u16string& s) {
    return WideString(s.data(), static_cast<std::uint32_t>(s.size()));
}
template <class S>
S narrow(const std::string& s) {
    return S(s.data(), static_cast<std::uint32_t>(s.size()));
}
// Uses length() and not the terminator, so a string such as A, 0, U+20AC compares with all three
// units.
std::u16string value(const WideString& s) {
    return std::u16string(s.c_str(), s.length());
}
template <class S>
std::string value(const S& s) {
    return std::string(s.c_str(), s.length());
}

/// A heap block of exactly n bytes (at least one), so that the sanitizer
/// catches any access past the limit.
struct Buffer {
    // For n of 0 one byte is still allocated and filled, but size stays 0, so begin() equals end()
    // and the limit gives no room.
    explicit Buffer(std::size_t n, std::uint8_t fill = 0x55)
        : size(n), data(new std::uint8_t[n == 0 ? 1 : n]) {
        std::memset(data.get(), fill, n == 0 ? 1 : n);
    }
    // The delegated constructor allocates and fills first, then the record is copied over the
    // fill. The test for empty matters because data() of an empty vector may be null, which memcpy
    // does not accept even for zero bytes.
    explicit Buffer(const Bytes& bytes) : Buffer(bytes.size()) {
        if (!bytes.empty())
            std::memcpy(data.get(), bytes.data(), bytes.size());
    }
    // A const Buffer still hands out a writable pointer, since constness does not reach through
    // the unique_ptr. The allocation failure test relies on this to serialize into a const record.
    std::uint8_t* begin() const { return data.get(); }
    std::uint8_t* end() const { return data.get() + size; }
    Bytes bytes() const { return Bytes(begin(), end()); }
    std::size_t size;
    std::unique_ptr<std::uint8_t[]> data;
};

// --- Records of the wide string ------------------------------------------

struct WideRecord {
    std::u16string text;
    // Four bytes of count, least significant first, then the text as UTF-8 without a terminator.
    // The count is in bytes, not units: A, 0 and U+20AC are three units but 1 + 1 + 3 = 5 bytes.
    Bytes record;
};
void PrintTo(const WideRecord& c, std::ostream* os) {
    *os << hex(c.record);
}

class WideRecords : public ::testing::TestWithParam<WideRecord> {};

TEST_P(WideRecords, SerializeFillsExactlyTheRecordAndDeserializeReadsItBack) {
    const WideRecord& c = GetParam();
    const WideString s = wide(c.text);
    EXPECT_EQ(s.serializedSize(), c.record.size());
    Buffer buf(c.record.size());
    std::uint8_t* w = buf.begin();
    s.serialize(w, buf.end());
    EXPECT_EQ(w, buf.end());
    EXPECT_EQ(hex(buf.bytes()), hex(c.record));
    EXPECT_EQ(value(s), c.text) << "serialize changed the string";

    // A longer, different value stands in the string beforehand, so leftover characters or a stale
    // length would show after the read.
    WideString back = wide(u"previous value");
    const std::uint8_t* r = buf.begin();
    back.deserialize(r, buf.end());
    EXPECT_EQ(r, buf.end());
    EXPECT_EQ(value(back), c.text);
    // The wide record holds no terminator, so deserialize has to put one behind the new text
    // itself.
    EXPECT_EQ(back.c_str()[back.length()], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Serialize, WideRecords,
    ::testing::Values(WideRecord{u"", {0, 0, 0, 0}}, WideRecord{u"AB", {2, 0, 0, 0, 0x41, 0x42}},
                      WideRecord{u"\u00E9", {2, 0, 0, 0, 0xC3, 0xA9}},
                      WideRecord{std::u16string(u"A\0\u20AC", 3),
                                 {5, 0, 0, 0, 0x41, 0x00, 0xE2, 0x82, 0xAC}},
                      // A surrogate pair travels as two three-byte sequences.
                      WideRecord{std::u16string{char16_t(0xD83D), char16_t(0xDE00)},
                                 {6, 0, 0, 0, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}}));

TEST(Serialize, LongWideRecordStoresItsCountLeastSignificantByteFirst) {
    // U+0800 is the lowest code point that takes three bytes in UTF-8, E0 A0 80. The count is
    // 0x123 * 3 = 0x369, stored as 69 03 00 00, which needs two significant bytes and so reveals
    // their order.
    const WideString s(0x123, u'\u0800'); // 0x123 units of three bytes each
    Buffer buf(4 + 3 * 0x123);
    std::uint8_t* w = buf.begin();
    s.serialize(w, buf.end());
    EXPECT_EQ(w, buf.end());
    // The first seven bytes are the count and the first unit.
    EXPECT_EQ(hex(Bytes(buf.begin(), buf.begin() + 7)), "69 03 00 00 E0 A0 80");
}

// --- Records of the narrow strings ---------------------------------------

struct NarrowRecord {
    std::string text;
    // Unlike the wide record, the count includes a stored terminator: "AB" has count 3 and the
    // empty string count 1, never 0.
    Bytes record;
};
void PrintTo(const NarrowRecord& c, std::ostream* os) {
    *os << hex(c.record);
}

// Both narrow string types must produce identical records, so one set of literal bytes serves them
// both.
template <class S>
void expectNarrowRecord(const NarrowRecord& c) {
    const S s = narrow<S>(c.text);
    EXPECT_EQ(s.serializedSize(), c.record.size());
    Buffer buf(c.record.size());
    std::uint8_t* w = buf.begin();
    s.serialize(w, buf.end());
    EXPECT_EQ(w, buf.end());
    EXPECT_EQ(hex(buf.bytes()), hex(c.record));

    S back = narrow<S>("previous value");
    const std::uint8_t* r = buf.begin();
    back.deserialize(r, buf.end());
    EXPECT_EQ(r, buf.end());
    EXPECT_EQ(value(back), c.text);
    EXPECT_EQ(back.c_str()[back.length()], 0);
}

class NarrowRecords : public ::testing::TestWithParam<NarrowRecord> {};

TEST_P(NarrowRecords, SerializeFillsExactlyTheRecordAndDeserializeReadsItBack) {
    expectNarrowRecord<AnsiString>(GetParam());
    expectNarrowRecord<AsciiString>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Serialize, NarrowRecords,
    ::testing::Values(NarrowRecord{"", {1, 0, 0, 0, 0}},
                      NarrowRecord{"AB", {3, 0, 0, 0, 0x41, 0x42, 0}},
                      // Zero bytes before the stored terminator are characters.
                      NarrowRecord{std::string("A\0B", 3), {4, 0, 0, 0, 0x41, 0, 0x42, 0}},
                      // Raw bytes, not UTF-8.
                      NarrowRecord{"\xFF\xE9", {3, 0, 0, 0, 0xFF, 0xE9, 0}}));

// --- Buffers too small to write into -------------------------------------

template <class S>
void expectOverflowWritesNothing(const S& s) {
    // The size is at least 4, for the count alone, so size - 1 cannot wrap. The two rooms cover a
    // record that misses by one byte and a buffer without any room.
    const std::size_t size = s.serializedSize();
    for (std::size_t room : {size - 1, std::size_t(0)}) {
        Buffer buf(room);
        std::uint8_t* w = buf.begin();
        try {
            s.serialize(w, buf.end());
            ADD_FAILURE() << "no BufferOverflow with room " << room;
        } catch (const ka::tov::exception::BufferOverflow& e) {
            EXPECT_STREQ(e.getFile(), "little_endian");
            EXPECT_EQ(e.getLine(), 112);
        }
        EXPECT_EQ(w, buf.begin());
        // A fresh Buffer of the same room holds just the fill pattern and serves as the reference
        // for an untouched block.
        EXPECT_EQ(buf.bytes(), Buffer(room).bytes()) << "wrote into a buffer too small";
    }
}

TEST(Serialize, RecordOneByteLargerThanTheRoomRaisesBufferOverflowAndWritesNothing) {
    expectOverflowWritesNothing(wide(u"AB"));
    // The text takes 2 + 3 bytes and the record 9, so the tight case has room for 8. The count and
    // the first character would fit there, which makes a check done piece by piece visible as a
    // partial write.
    expectOverflowWritesNothing(wide(u"\u00E9\uFFFF"));
    expectOverflowWritesNothing(wide(u""));
    expectOverflowWritesNothing(narrow<AnsiString>("AB"));
    expectOverflowWritesNothing(narrow<AsciiString>(""));
}

// The size serializedSize reports and serialize checks, for record sizes no
// string of this machine can reach: a record beyond 32 bits is refused, the
// same way by both, instead of wrapping round to a small size.
TEST(Serialize, RecordSizesBeyond32BitsRaiseBufferOverflow) {
    struct Case {
        // Held in 64 bits so that the sum itself does not wrap. The longest narrow record is
        // 0xFFFFFFFE + 5 = 0x100000003 bytes, where 5 is the count field plus the terminator; cut
        // to 32 bits it would look like a size of 3.
        std::uint64_t bytes;
        bool fits;
    } cases[] = {
        {4, true},
        {0xFFFFFFFFull, true},
        {0x100000000ull, false},
        {0xFFFFFFFEull + 5, false},     // a narrow record of the longest string
        {4 + 3 * 0xFFFFFFFEull, false}, // a wide one of 3-byte units
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        if (c.fits) {
            EXPECT_EQ(ka::tov::detail::recordSize(c.bytes), c.bytes);
            continue;
        }
        try {
            ka::tov::detail::recordSize(c.bytes);
            ADD_FAILURE() << "no raise";
        } catch (const ka::tov::exception::BufferOverflow& e) {
            EXPECT_STREQ(e.getFile(), "little_endian");
            EXPECT_EQ(e.getLine(), 112);
        }
    }
}

// --- Records that do not deserialize -------------------------------------

enum class Fault { Truncated, BadNarrowRecord, InvalidSequence };

// The fault selects the exception type and source name expected: "little_endian" for Truncated,
// "StringBase" for BadNarrowRecord and "Utf8ToWide" for InvalidSequence. The number must match
// what getLine() returns.
struct BadRecord {
    Bytes record;
    Fault fault;
    std::int32_t line;
};
void PrintTo(const BadRecord& c, std::ostream* os) {
    *os << hex(c.record) << " line " << c.line;
}

/// Checks that f raises the expected fault with its source and line.
template <class F>
void expectFault(F f, const BadRecord& c) {
    try {
        f();
        ADD_FAILURE() << "deserialize succeeded";
    } catch (const ka::tov::exception::InvalidSequence& e) {
        EXPECT_EQ(c.fault, Fault::InvalidSequence);
        EXPECT_STREQ(e.getFile(), "Utf8ToWide");
        EXPECT_EQ(e.getLine(), c.line);
    } catch (const ka::tov::exception::DeserializationError& e) {
        // A malformed sequence has to arrive as InvalidSequence. Reported as a plain
        // DeserializationError it would end here and fail.
        EXPECT_NE(c.fault, Fault::InvalidSequence);
        EXPECT_STREQ(e.getFile(), c.fault == Fault::Truncated ? "little_endian" : "StringBase");
        EXPECT_EQ(e.getLine(), c.line);
    }
}

/// The string keeps its value and its block, and the cursor stays put.
template <class S, class Make>
void expectRejected(const BadRecord& c, Make make) {
    S s = make();
    const auto before = value(s);
    // Comparing the pointer as well as the value shows that a rejected record did not replace the
    // block, even by an equal copy.
    const auto* block = s.c_str();
    const Buffer buf(c.record);
    const std::uint8_t* r = buf.begin();
    expectFault([&] { s.deserialize(r, buf.end()); }, c);
    EXPECT_EQ(r, buf.begin());
    EXPECT_EQ(value(s), before);
    EXPECT_EQ(s.c_str(), block);
}

class BadWideRecords : public ::testing::TestWithParam<BadRecord> {};

TEST_P(BadWideRecords, RaiseAndLeaveStringAndCursorUnchanged) {
    expectRejected<WideString>(GetParam(), [] { return wide(u"kept"); });
    // The empty string is tried as well, since it has no characters that a failed read could
    // preserve and its block must still stay the same.
    expectRejected<WideString>(GetParam(), [] { return wide(u""); });
}

// The truncated cases lack bytes of the count or of the text: count 3 is followed by just two
// bytes. In C3 28 the second byte is no continuation byte. F0 9F 98 80 is well-formed UTF-8 for a
// code point above U+FFFF, yet it is refused, because these records carry such characters as two
// three-byte surrogates. In the last case count 1 separates C3 from A9, although A9 is in the
// buffer.
INSTANTIATE_TEST_SUITE_P(
    Serialize, BadWideRecords,
    ::testing::Values(BadRecord{{2, 0, 0}, Fault::Truncated, 125},
                      BadRecord{{}, Fault::Truncated, 125},
                      BadRecord{{3, 0, 0, 0, 0x41, 0x42}, Fault::Truncated, 125},
                      // Counts whose end would wrap around the address space.
                      BadRecord{{0xFF, 0xFF, 0xFF, 0xFF, 0x41}, Fault::Truncated, 125},
                      BadRecord{
                          {0xFC, 0xFF, 0xFF, 0xFF, 0x41, 0x42, 0x43, 0x44}, Fault::Truncated, 125},
                      BadRecord{{2, 0, 0, 0, 0xC3, 0x28}, Fault::InvalidSequence, 52},
                      BadRecord{{4, 0, 0, 0, 0xF0, 0x9F, 0x98, 0x80}, Fault::InvalidSequence, 117},
                      // The count ends the UTF-8 text, even inside a sequence.
                      BadRecord{{1, 0, 0, 0, 0xC3, 0xA9}, Fault::InvalidSequence, 139}));

class BadNarrowRecords : public ::testing::TestWithParam<BadRecord> {};

TEST_P(BadNarrowRecords, RaiseAndLeaveStringAndCursorUnchanged) {
    expectRejected<AnsiString>(GetParam(), [] { return narrow<AnsiString>("kept"); });
    expectRejected<AsciiString>(GetParam(), [] { return narrow<AsciiString>(""); });
}

// Count 0 leaves no place for the terminator, and count 3 over 41 42 43 ends in a byte that is not
// zero. Both are complete as far as the buffer goes, so they raise the string's own error and not
// the truncation error.
INSTANTIATE_TEST_SUITE_P(
    Serialize, BadNarrowRecords,
    ::testing::Values(BadRecord{{3, 0, 0}, Fault::Truncated, 125},
                      BadRecord{{4, 0, 0, 0, 0x41, 0x42, 0}, Fault::Truncated, 125},
                      BadRecord{{0xFF, 0xFF, 0xFF, 0xFF, 0}, Fault::Truncated, 125},
                      BadRecord{
                          {0xFD, 0xFF, 0xFF, 0xFF, 0x41, 0x42, 0x43, 0}, Fault::Truncated, 125},
                      BadRecord{{0, 0, 0, 0}, Fault::BadNarrowRecord, 1274},
                      BadRecord{{3, 0, 0, 0, 0x41, 0x42, 0x43}, Fault::BadNarrowRecord, 1274}));

// --- Records in a stream ---------------------------------------------------

TEST(Serialize, RecordsWrittenBackToBackAreReadBackInOrder) {
    const WideString w1 = wide(u"\u00E9t\u00E9"), w2 = wide(u"");
    const AnsiString a1 = narrow<AnsiString>(std::string("x\0y", 3));
    // The records take 9, 8 and 4 bytes, and three more are left over. Each call must advance the
    // shared cursor by its own record and ignore what follows.
    Buffer buf(w1.serializedSize() + a1.serializedSize() + w2.serializedSize() + 3);
    std::uint8_t* w = buf.begin();
    w1.serialize(w, buf.end());
    a1.serialize(w, buf.end());
    w2.serialize(w, buf.end());
    EXPECT_EQ(buf.end() - w, 3);

    // The last target starts with text, so reading the empty record has to clear it.
    WideString r1, r3 = wide(u"not yet");
    AnsiString r2;
    const std::uint8_t* r = buf.begin();
    r1.deserialize(r, buf.end());
    EXPECT_EQ(r, buf.begin() + w1.serializedSize());
    r2.deserialize(r, buf.end());
    EXPECT_EQ(r, buf.begin() + w1.serializedSize() + a1.serializedSize());
    r3.deserialize(r, buf.end());
    EXPECT_EQ(r, w);
    EXPECT_EQ(value(r1), value(w1));
    EXPECT_EQ(value(r2), value(a1));
    EXPECT_EQ(value(r3), u"");
}

TEST(Serialize, AnyWideOrNarrowValueComesBackUnchanged) {
    std::u16string units;
    std::uint32_t x = 2024;
    for (int i = 0; i < 4000; ++i) {
        // The unsigned product wraps modulo 2^32 by definition, and the seed is fixed, so each run
        // tests the same 4000 units.
        x = x * 1103515245u + 12345u;
        units.push_back(static_cast<char16_t>(x >> 16)); // all widths, 0 and surrogates
    }
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes.push_back(static_cast<char>(b));

    const WideString ws = wide(units);
    Buffer wbuf(ws.serializedSize());
    std::uint8_t* w = wbuf.begin();
    ws.serialize(w, wbuf.end());
    WideString wback;
    const std::uint8_t* r = wbuf.begin();
    wback.deserialize(r, wbuf.end());
    EXPECT_TRUE(value(wback) == units);

    const AnsiString ns = narrow<AnsiString>(bytes);
    Buffer nbuf(ns.serializedSize());
    w = nbuf.begin();
    ns.serialize(w, nbuf.end());
    AnsiString nback;
    r = nbuf.begin();
    nback.deserialize(r, nbuf.end());
    EXPECT_EQ(value(nback), bytes);
}

// --- Storage reuse ---------------------------------------------------------

struct Fit {
    // The tests build the string with this many characters and rely on its capacity being exactly
    // that.
    std::uint32_t capacity; // of the string before
    std::uint32_t length;   // of the record's value
    std::uint32_t after;    // capacity afterwards
};
void PrintTo(const Fit& c, std::ostream* os) {
    *os << c.capacity << " to " << c.length << " gives " << c.after;
}

class FitRule : public ::testing::TestWithParam<Fit> {};

// The block is kept while the capacity is between the new length and twice
// it, so a string read again and again from similar records keeps its block.
TEST_P(FitRule, DeserializeKeepsTheBlockOnlyWhileItFits) {
    // From capacity 10, length 5 keeps the block because 10 is exactly twice 5. Length 4 allows at
    // most 8 and gives a new block of 4, length 12 needs a larger one, and length 0 allows no
    // spare capacity at all.
    const Fit& c = GetParam();
    WideString ws(c.capacity, u'w');
    AnsiString ns(c.capacity, 'n');
    const char16_t* wblock = ws.c_str();
    const char* nblock = ns.c_str();

    // This character is one unit but two bytes in the record. With length 6 the record counts 12
    // bytes, yet a capacity of 10 suffices: the rule must be applied to decoded units, not to
    // stored bytes.
    const WideString wv(c.length, u'\u00E9');
    const AnsiString nv(c.length, 'v');
    Buffer wbuf(wv.serializedSize()), nbuf(nv.serializedSize());
    std::uint8_t* w = wbuf.begin();
    wv.serialize(w, wbuf.end());
    w = nbuf.begin();
    nv.serialize(w, nbuf.end());

    const std::uint8_t* r = wbuf.begin();
    ws.deserialize(r, wbuf.end());
    r = nbuf.begin();
    ns.deserialize(r, nbuf.end());
    EXPECT_EQ(ws.capacity(), c.after);
    EXPECT_EQ(ns.capacity(), c.after);
    // When the capacity changes, the old pointers may refer to freed blocks, so they are compared
    // just in the case where the block must have been kept.
    if (c.after == c.capacity) {
        EXPECT_EQ(ws.c_str(), wblock);
        EXPECT_EQ(ns.c_str(), nblock);
    }
    EXPECT_TRUE(ws == wv);
    EXPECT_EQ(value(ns), value(nv));
}

INSTANTIATE_TEST_SUITE_P(Serialize, FitRule,
                         ::testing::Values(Fit{10, 10, 10}, Fit{10, 6, 10}, Fit{10, 5, 10},
                                           Fit{10, 4, 4}, Fit{10, 12, 12}, Fit{10, 0, 0},
                                           Fit{0, 0, 0}));

// --- Allocation failures ---------------------------------------------------

#ifdef KA_TOV_ALLOC_FAULT_INJECTION
/// Makes each allocation of op fail in turn, from the first until op no
/// longer allocates; after every failure check() must hold.
template <class Op, class Check>
void failEachAllocation(Op op, Check check) {
    // An op with two allocations runs three times: the first and second fail in turn, and the
    // third run completes and ends the loop. The op must therefore be repeatable after a failure,
    // and its effects remain after the last run.
    for (std::uint32_t nth = 1;; ++nth) {
        bool fired = false;
        {
            // The inner scope ends the injection before check() runs, so allocations made by the
            // checks themselves are not affected. That is also why fired() is copied out while the
            // object still exists.
            ka::tov::AllocationFailure fail(nth);
            try {
                op();
            } catch (const std::bad_alloc&) {
            }
            fired = fail.fired();
        }
        // The decision rests on fired() and not on a caught bad_alloc, so a failure that op
        // handled itself would still lead to check().
        if (!fired)
            break;
        check();
    }
}

TEST(Serialize, FailedAllocationLeavesStringCursorAndBufferUnchanged) {
    // A record whose value needs a larger block than the string has.
    const WideString wv = wide(u"\u00E9l\u00E9phant");
    const Buffer wrec(wv.serializedSize());
    std::uint8_t* w = wrec.begin();
    wv.serialize(w, wrec.end());
    const Buffer empty({0, 0, 0, 0});

    // Pointers are listed because a Buffer cannot be copied: it owns its block through a
    // unique_ptr.
    for (const Buffer* rec : {&wrec, &empty}) {
        // These 31 units exceed twice the 8 units of the first record's value and twice the 0 of
        // the second, so the fit rule asks for a new block in both cases.
        WideString s = wide(u"kept, and long enough to shrink");
        // Set again for each record, because the final run without a failure moves the cursor to
        // the record's end.
        const std::uint8_t* r = rec->begin();
        std::uint32_t failures = 0;
        failEachAllocation([&] { s.deserialize(r, rec->end()); },
                           [&] {
                               ++failures;
                               EXPECT_EQ(r, rec->begin());
                               EXPECT_EQ(value(s), u"kept, and long enough to shrink");
                           });
        // Without at least one failure the checks above would not have run and the test would pass
        // without testing anything.
        EXPECT_GE(failures, 1u);
    }

    AnsiString ns = narrow<AnsiString>("kept");
    // Count 9 covers eight characters and the terminator. Eight characters do not fit the block
    // made for "kept", so deserialize has to allocate.
    const Buffer nrec({9, 0, 0, 0, 'l', 'o', 'n', 'g', 'e', 'r', '!', '!', 0});
    const std::uint8_t* r = nrec.begin();
    std::uint32_t failures = 0;
    failEachAllocation([&] { ns.deserialize(r, nrec.end()); },
                       [&] {
                           ++failures;
                           EXPECT_EQ(r, nrec.begin());
                           EXPECT_EQ(value(ns), "kept");
                       });
    EXPECT_GE(failures, 1u);

    Buffer out(wv.serializedSize());
    std::uint8_t* c = out.begin();
    failures = 0;
    // The wide serialize is expected to allocate at least once. It must do so before it writes to
    // the buffer, or the comparison with the fill pattern below would fail.
    failEachAllocation([&] { wv.serialize(c, out.end()); },
                       [&] {
                           ++failures;
                           EXPECT_EQ(c, out.begin());
                           EXPECT_EQ(out.bytes(), Buffer(out.size).bytes());
                       });
    EXPECT_GE(failures, 1u);
}
#endif

} // namespace
