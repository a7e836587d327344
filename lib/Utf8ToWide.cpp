//===- Utf8ToWide.cpp - UTF-8 to and from 16-bit wide text -----------------===//
//
// Two passes each way: a counting pass that validates and sizes the result,
// then a converting pass into a buffer of exactly that size.
//
// Decoding counts with the step function wherever a fault must be found
// and placed, and with a check of 16-byte blocks that accepts exactly the
// byte patterns the step function accepts; any block it does not accept
// sends the count back to the step-by-step walk from the start, which
// raises at the first fault in input order. The converting pass then reads
// validated bytes. Encoding measures with a sum over the units and writes
// unit by unit the bytes the step function would, four ASCII units at a
// time where they occur.
//===----------------------------------------------------------------------===//
#include "Utf8ToWide.h"

#include "Exception.h"
#include "Memory.h"

#include <cstring>
#include <memory>

namespace ka {
namespace tov {

namespace {

const char kSource[] = "Utf8ToWide";

// Lines recorded by InvalidSequence, one per kind of fault.
const std::int32_t kLineTwoByte = 52;    // bad lead 80-C1, or bad byte after C2-DF
const std::int32_t kLineThreeByte = 61;  // bad byte after E0-EF (overlong E0 included)
const std::int32_t kLineTooWide = 117;   // lead F0-FF: more than 16 bits
const std::int32_t kLineTruncated = 139; // form runs past the end of the input

[[noreturn]] void raiseInvalid(std::int32_t line) {
    exception::raise(exception::InvalidSequence(), kSource, line);
}

inline bool isContinuation(std::uint32_t b) {
    return (b & 0xC0u) == 0x80u;
}

/// Length of the form that the lead byte b0 starts; raises for a byte that
/// starts no form.
inline std::size_t formLength(std::uint32_t b0) {
    if (b0 < 0x80u)
        return 1;
    if (b0 < 0xC2u)
        raiseInvalid(kLineTwoByte);
    if (b0 < 0xE0u)
        return 2;
    if (b0 < 0xF0u)
        return 3;
    raiseInvalid(kLineTooWide);
}

inline const unsigned char* bytesOf(const char* p) {
    return reinterpret_cast<const unsigned char*>(p);
}

// The step functions' bodies, inlined into the walks below. The exported
// DecodeUtf8Char and EncodeUtf8Char are these same functions; a call of an
// exported function could not be inlined in a position-independent build.

inline std::size_t decodeStep(char16_t* out, const unsigned char* p, bool countOnly) {
    const std::uint32_t b0 = p[0];
    const std::size_t n = formLength(b0);
    std::uint32_t unit = b0;
    if (n == 2) {
        const std::uint32_t b1 = p[1];
        if (!isContinuation(b1))
            raiseInvalid(kLineTwoByte);
        unit = ((b0 & 0x1Fu) << 6) | (b1 & 0x3Fu);
    } else if (n == 3) {
        const std::uint32_t b1 = p[1];
        if (!isContinuation(b1) || (b0 == 0xE0u && b1 < 0xA0u))
            raiseInvalid(kLineThreeByte);
        const std::uint32_t b2 = p[2];
        if (!isContinuation(b2))
            raiseInvalid(kLineThreeByte);
        unit = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
    }
    if (!countOnly)
        *out = static_cast<char16_t>(unit);
    return n;
}

inline std::size_t encodeStep(char* out, std::uint32_t value, bool countOnly) {
    static const unsigned char kMarks[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    std::size_t n;
    if (value <= 0x7Fu)
        n = 1;
    else if (value <= 0x7FFu)
        n = 2;
    else if (value <= 0xFFFFu)
        n = 3;
    else if (value <= 0x1FFFFFu)
        n = 4;
    else if (value <= 0x3FFFFFFu)
        n = 5;
    else
        n = 6;
    if (countOnly)
        return n;
    // From the last byte to the second, six bits each, then the lead byte.
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    for (std::size_t i = n - 1; i > 0; --i) {
        o[i] = static_cast<unsigned char>(0x80u | (value & 0x3Fu));
        value >>= 6;
    }
    o[0] = static_cast<unsigned char>(value | kMarks[n]);
    return n;
}

// ASCII runs: eight bytes, or four units, tested at once. A byte below 0x80
// is a complete one-unit sequence and a unit below 0x80 one byte, so the
// bulk paths give exactly what the step functions would.
inline bool asciiBytes8(const unsigned char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return (w & 0x8080808080808080ull) == 0;
}
inline bool asciiUnits4(const char16_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return (w & 0xFF80FF80FF80FF80ull) == 0;
}

/// One exact step of the counting walk at p: an ASCII run, or one sequence
/// judged by the step function; raises at a fault.
inline void countStep(const unsigned char*& p, const unsigned char* end, std::size_t& count) {
    if (*p < 0x80u) {
        const unsigned char* run = p++;
        while (end - p >= 8 && asciiBytes8(p))
            p += 8;
        while (p != end && *p < 0x80u)
            ++p;
        count += static_cast<std::size_t>(p - run);
        return;
    }
    const std::size_t n = formLength(*p);
    if (n > static_cast<std::size_t>(end - p))
        raiseInvalid(kLineTruncated);
    decodeStep(nullptr, p, true);
    ++count;
    p += n;
}

/// The counting walk, one step at a time: the reference for every result.
std::size_t countExact(const unsigned char* p, const unsigned char* end) {
    std::size_t count = 0;
    while (p != end)
        countStep(p, end, count);
    return count;
}

#if defined(__GNUC__)
// Blocks of 16 bytes judged at once. A block is valid exactly when no byte
// is C0, C1 or F0-FF, a byte after E0 is not below A0, and the continuation
// bytes (80-BF) are precisely those one place after a lead byte (C0-FF) or
// two places after a three-byte lead (E0-EF): the rules of the step function
// over whole sequences. The blocks only say whether the bytes are valid and
// how many of them start a sequence; where they are not valid, the exact
// walk runs from the start and raises at the first fault in input order.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));
typedef signed char Flags16 __attribute__((vector_size(16)));

/// Sequences that start in [p, p + 16 * blocks), two bytes before p being
/// the end of whole sequences; false when a block is not valid.
bool countBlocks(const unsigned char* p, std::size_t blocks, std::size_t& count) {
    Flags16 bad = {};
    while (blocks != 0) {
        const std::size_t run = blocks < 255 ? blocks : 255;
        Bytes16 starts = {};
        for (std::size_t i = 0; i < run; ++i, p += 16) {
            // Vectors stay inside this function: passing them by value has
            // no stable ABI on every target.
            Bytes16 v, prev1, prev2;
            std::memcpy(&v, p, sizeof v);
            std::memcpy(&prev1, p - 1, sizeof prev1);
            std::memcpy(&prev2, p - 2, sizeof prev2);
            const Flags16 continuation = (v & 0xC0) == 0x80;
            const Flags16 expected = (prev1 >= 0xC0) | (prev2 >= 0xE0);
            bad |= continuation ^ expected;
            bad |= (v >= 0xF0) | ((v & 0xFE) == 0xC0);
            bad |= (prev1 == 0xE0) & (v < 0xA0);
            starts += reinterpret_cast<Bytes16>(continuation + 1);
        }
        for (int i = 0; i < 16; ++i)
            count += starts[i];
        blocks -= run;
    }
    std::uint64_t halves[2];
    std::memcpy(halves, &bad, sizeof halves);
    return (halves[0] | halves[1]) == 0;
}
#endif

/// The counting walk of Utf8ToWideLength.
std::size_t countUnits(const unsigned char* p, const unsigned char* end) {
#if defined(__GNUC__)
    const unsigned char* const begin = p;
    std::size_t count = 0;
    // Exact steps until two judged bytes lie behind p.
    while (p != end && p - begin < 2)
        countStep(p, end, count);
    const std::size_t blocks = static_cast<std::size_t>(end - p) / 16;
    if (blocks != 0) {
        if (!countBlocks(p, blocks, count))
            return countExact(begin, end);
        p += blocks * 16;
        // The last sequence may run on beyond the blocks: the exact walk
        // takes it again from its lead byte.
        const std::size_t back = p[-1] >= 0xC0u ? 1 : p[-2] >= 0xE0u ? 2 : 0;
        if (back != 0) {
            p -= back;
            --count;
        }
    }
    while (p != end)
        countStep(p, end, count);
    return count;
#else
    return countExact(p, end);
#endif
}

/// The converting walk of Utf8ToWide. The counting walk has judged every
/// byte, so each form is decoded by its lead byte without being judged
/// again: a valid lead of E0 or above starts three bytes, any other lead
/// two.
void decodeUnits(const unsigned char* p, const unsigned char* end, char16_t* out) {
    while (p != end) {
        const std::uint32_t b0 = *p;
        if (b0 < 0x80u) {
            while (end - p >= 16 && asciiBytes8(p) && asciiBytes8(p + 8)) {
                for (int i = 0; i < 16; ++i)
                    out[i] = p[i];
                out += 16;
                p += 16;
            }
            while (p != end && *p < 0x80u)
                *out++ = *p++;
        } else if (b0 >= 0xE0u) {
            *out++ = static_cast<char16_t>(((b0 & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) |
                                           (p[2] & 0x3Fu));
            p += 3;
        } else {
            *out++ = static_cast<char16_t>(((b0 & 0x1Fu) << 6) | (p[1] & 0x3Fu));
            p += 2;
        }
    }
    *out = 0;
}

/// The measuring walk of WideToUtf8Length: a sum without branches, in
/// blocks short enough for a 16-bit sum (three bytes a unit at the most),
/// which the compiler takes eight units at a time.
std::size_t measureUnits(const char16_t* first, const char16_t* last) {
    constexpr std::size_t kBlock = 0xFFFF / 3;
    std::size_t n = 0;
    while (first != last) {
        const std::size_t left = static_cast<std::size_t>(last - first);
        const std::size_t block = left < kBlock ? left : kBlock;
        std::uint16_t sum = 0;
        // A 16-bit unit takes one byte below 0x80, two below 0x800, three
        // from there (the step function's lengths for such values), here as
        // shifts and tests against 0, which stay in 16-bit lanes (an
        // unsigned comparison of 16-bit lanes would not).
        for (std::size_t i = 0; i < block; ++i) {
            const std::uint16_t u = first[i];
            sum = static_cast<std::uint16_t>(sum + 3 - ((u >> 7) == 0) - ((u >> 11) == 0));
        }
        n += sum;
        first += block;
    }
    return n;
}

/// The converting walk of WideToUtf8: the bytes the step function writes
/// for a 16-bit unit, one below 0x80, two below 0x800, three from there.
void encodeUnits(const char16_t* p, const char16_t* last, char* out) {
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    while (p < last) {
        const std::uint32_t u = *p;
        if (u < 0x80u) {
            // An ASCII unit may start a run: four at a time while they last.
            if (last - p >= 4 && asciiUnits4(p)) {
                for (int i = 0; i < 4; ++i)
                    o[i] = static_cast<unsigned char>(p[i]);
                o += 4;
                p += 4;
                continue;
            }
            *o++ = static_cast<unsigned char>(u);
            ++p;
            continue;
        }
        ++p;
        if (u < 0x800u) {
            o[0] = static_cast<unsigned char>(0xC0u | (u >> 6));
            o[1] = static_cast<unsigned char>(0x80u | (u & 0x3Fu));
            o += 2;
        } else {
            // The three bytes and one more in a single store: the fourth
            // byte is the next unit's place, or the terminator's, which are
            // written after it.
            const std::uint32_t b0 = 0xE0u | (u >> 12);
            const std::uint32_t b1 = 0x80u | ((u >> 6) & 0x3Fu);
            const std::uint32_t b2 = 0x80u | (u & 0x3Fu);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            const std::uint32_t bytes = (b0 << 24) | (b1 << 16) | (b2 << 8);
#else
            const std::uint32_t bytes = b0 | (b1 << 8) | (b2 << 16);
#endif
            std::memcpy(o, &bytes, sizeof bytes);
            o += 3;
        }
    }
    *o = 0;
}

} // namespace

std::size_t DecodeUtf8Char(char16_t* out, const char* in, bool countOnly) {
    return decodeStep(out, bytesOf(in), countOnly);
}

std::size_t EncodeUtf8Char(char* out, std::uint32_t value, bool countOnly) {
    return encodeStep(out, value, countOnly);
}

std::size_t Utf8ToWideLength(const char* data, std::size_t length) {
    if (data == nullptr || length == 0)
        return 0;
    return countUnits(bytesOf(data), bytesOf(data) + length);
}

char16_t* Utf8ToWide(const char* data, std::size_t length) {
    if (data == nullptr) {
        char16_t* empty = NewArray<char16_t>(1);
        empty[0] = 0;
        return empty;
    }
    const std::size_t count = length == 0 ? 0 : countUnits(bytesOf(data), bytesOf(data) + length);
    std::unique_ptr<char16_t[]> units(NewArray<char16_t>(count + 1));
    decodeUnits(bytesOf(data), bytesOf(data) + length, units.get());
    return units.release();
}

std::size_t WideToUtf8Length(const char16_t* first, const char16_t* last) {
    if (first == nullptr || !(first < last))
        return 0;
    return measureUnits(first, last);
}

char* WideToUtf8(const char16_t* first, const char16_t* last) {
    if (first == nullptr) {
        char* empty = NewArray<char>(1);
        empty[0] = 0;
        return empty;
    }
    const std::size_t n = first < last ? measureUnits(first, last) : 0;
    char* bytes = NewArray<char>(n + 1);
    encodeUnits(first, last, bytes);
    return bytes;
}

namespace {
/// End of NUL-terminated wide text; null text gives null.
const char16_t* textEnd(const char16_t* text) {
    if (text == nullptr)
        return nullptr;
    while (*text != 0)
        ++text;
    return text;
}
} // namespace

std::size_t WideToUtf8Length(const char16_t* text) {
    return WideToUtf8Length(text, textEnd(text));
}

char* WideToUtf8(const char16_t* text) {
    return WideToUtf8(text, textEnd(text));
}

} // namespace tov
} // namespace ka
