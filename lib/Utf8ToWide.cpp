//===- Utf8ToWide.cpp - UTF-8 to and from 16-bit wide text -----------------===//
//
// The counting passes walk the input one sequence at a time through the
// step functions in counting mode; the converting passes repeat the walk
// into a buffer of the counted size. A bulk path for runs of ASCII can be
// placed at the top of each walk without changing any result: a byte below
// 0x80 is always a complete one-unit sequence.
//===----------------------------------------------------------------------===//
#include "Utf8ToWide.h"

#include "Exception.h"
#include "Memory.h"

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

} // namespace

std::size_t DecodeUtf8Char(char16_t* out, const char* in, bool countOnly) {
    const unsigned char* p = bytesOf(in);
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

std::size_t EncodeUtf8Char(char* out, std::uint32_t value, bool countOnly) {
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
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    for (std::size_t i = n - 1; i > 0; --i) {
        o[i] = static_cast<unsigned char>(0x80u | (value & 0x3Fu));
        value >>= 6;
    }
    o[0] = static_cast<unsigned char>(value | kMarks[n]);
    return n;
}

std::size_t Utf8ToWideLength(const char* data, std::size_t length) {
    if (data == nullptr || length == 0)
        return 0;
    const char* p = data;
    const char* const end = data + length;
    std::size_t count = 0;
    while (p != end) {
        const std::size_t n = formLength(*bytesOf(p));
        if (n > static_cast<std::size_t>(end - p))
            raiseInvalid(kLineTruncated);
        DecodeUtf8Char(nullptr, p, true);
        ++count;
        p += n;
    }
    return count;
}

char16_t* Utf8ToWide(const char* data, std::size_t length) {
    if (data == nullptr) {
        char16_t* empty = NewArray<char16_t>(1);
        empty[0] = 0;
        return empty;
    }
    const std::size_t count = Utf8ToWideLength(data, length);
    std::unique_ptr<char16_t[]> units(NewArray<char16_t>(count + 1));
    char16_t* out = units.get();
    const char* p = data;
    const char* const end = data + length;
    while (p != end) {
        p += DecodeUtf8Char(out, p, false);
        ++out;
    }
    *out = 0;
    return units.release();
}

std::size_t WideToUtf8Length(const char16_t* first, const char16_t* last) {
    if (first == nullptr || !(first < last))
        return 0;
    std::size_t n = 0;
    for (const char16_t* p = first; p != last; ++p)
        n += EncodeUtf8Char(nullptr, *p, true);
    return n;
}

char* WideToUtf8(const char16_t* first, const char16_t* last) {
    if (first == nullptr) {
        char* empty = NewArray<char>(1);
        empty[0] = 0;
        return empty;
    }
    const std::size_t n = WideToUtf8Length(first, last);
    char* bytes = NewArray<char>(n + 1);
    char* out = bytes;
    for (const char16_t* p = first; p < last; ++p)
        out += EncodeUtf8Char(out, *p, false);
    *out = 0;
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
