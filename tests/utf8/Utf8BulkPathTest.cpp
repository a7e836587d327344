//===- tests/utf8/Utf8BulkPathTest.cpp - Bulk paths against the step functions ===//
//
// The passes take ASCII runs and 16-byte blocks in bulk. On every input they
// must give what a walk through the step functions gives: the same count and
// units, or the same fault line. The inputs are long enough to cross block
// edges, with faults placed at every offset.
//===----------------------------------------------------------------------===//
#include "Exception.h"
#include "Utf8ToWide.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

using ka::tov::DecodeUtf8Char;
using ka::tov::EncodeUtf8Char;
using ka::tov::Utf8ToWide;
using ka::tov::Utf8ToWideLength;
using ka::tov::WideToUtf8;
using ka::tov::WideToUtf8Length;
using ka::tov::exception::InvalidSequence;

struct Outcome {
    std::u16string units;
    std::int32_t line = 0; // 0: valid
};

bool operator==(const Outcome& a, const Outcome& b) {
    return a.line == b.line && a.units == b.units;
}

/// The walk through DecodeUtf8Char: lead faults before the length check,
/// the length check before the content.
Outcome stepwise(const std::string& bytes) {
    Outcome r;
    std::size_t i = 0;
    try {
        while (i < bytes.size()) {
            const unsigned b0 = static_cast<unsigned char>(bytes[i]);
            const std::size_t form = b0 >= 0xC2 && b0 < 0xE0 ? 2 : b0 >= 0xE0 && b0 < 0xF0 ? 3 : 1;
            if (form > bytes.size() - i) {
                r.line = 139;
                break;
            }
            char16_t unit = 0;
            i += DecodeUtf8Char(&unit, bytes.data() + i, false);
            r.units.push_back(unit);
        }
    } catch (const InvalidSequence& e) {
        r.line = e.getLine();
    }
    if (r.line != 0)
        r.units.clear();
    return r;
}

/// Both decoding functions on a copy of exactly the input's size.
Outcome decoded(const std::string& bytes) {
    std::unique_ptr<char[]> in(new char[bytes.size() + (bytes.empty() ? 1 : 0)]);
    std::memcpy(in.get(), bytes.data(), bytes.size());
    Outcome r;
    try {
        const std::size_t n = Utf8ToWideLength(in.get(), bytes.size());
        const std::unique_ptr<char16_t[]> units(Utf8ToWide(in.get(), bytes.size()));
        r.units.assign(units.get(), n);
        EXPECT_EQ(units[n], 0);
    } catch (const InvalidSequence& e) {
        r.line = e.getLine();
    }
    return r;
}

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

struct Fault {
    const char* bytes;
    std::int32_t line;
};

// Each fault between valid text, at every offset of a span of three blocks:
// the first fault decides, wherever the block edges fall.
TEST(Utf8BulkPath, FaultAtAnyOffsetRaisesItsLine) {
    const Fault faults[] = {
        {"\x80", 52},         {"\xBF", 52},         {"\xC0\x80", 52},     {"\xC1\xBF", 52},
        {"\xC3\x41", 52},     {"\xC3\xC3\xA9", 52}, {"\xE0\x9F\xBF", 61}, {"\xE0\x80\x80", 61},
        {"\xE2\x28\xA1", 61}, {"\xE2\x82\x28", 61}, {"\xEF\xC0\x80", 61}, {"\xF0\x9F\x98\x80", 117},
        {"\xF8", 117},        {"\xFF", 117},        {"\xC3\xA9\xA9", 52}, {"\xE2\x82\xAC\x82", 52},
    };
    const char* const fillers[] = {"abcdefgh", "\xC3\xA9", "\xE4\xB8\x80", "a\xCE\xB1\xE2\x82\xAC"};
    for (const char* filler : fillers) {
        std::string text;
        while (text.size() < 64)
            text += filler;
        for (const Fault& fault : faults) {
            for (std::size_t at = 0; at < 48; ++at) {
                // Cut the filler at a sequence boundary at or before `at`.
                std::size_t cut = at;
                while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
                    --cut;
                const std::string input = text.substr(0, cut) + fault.bytes + text;
                const Outcome r = decoded(input);
                ASSERT_EQ(r.line, fault.line) << hexOf(input);
            }
        }
    }
}

// A form cut short by the end of the input, after long valid text.
TEST(Utf8BulkPath, FormRunningPastTheEndRaisesAfterLongText) {
    const char* const tails[] = {"\xC3", "\xE2\x82", "\xE0", "\xEF\xBF"};
    for (std::size_t length = 0; length < 40; ++length) {
        for (const char* tail : tails) {
            const std::string input = std::string(length, 'x') + tail;
            EXPECT_EQ(decoded(input).line, 139) << hexOf(input);
            const std::string cjk = std::string(length, 'x') + "\xE4\xB8\x80\xE4\xB8\x80" + tail;
            EXPECT_EQ(decoded(cjk).line, 139) << hexOf(cjk);
        }
    }
}

// Random mixtures of all forms, some bytes then changed, dropped or cut.
TEST(Utf8BulkPath, MixedAndAlteredInputDecodesAsTheStepFunctionDoes) {
    static const unsigned char kOdd[] = {0x00, 0x41, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0,
                                         0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xFF};
    std::uint32_t x = 2024;
    auto next = [&x](std::uint32_t n) {
        x = x * 1664525u + 1013904223u;
        return (x >> 8) % n;
    };
    int valid = 0;
    for (int round = 0; round < 4000; ++round) {
        std::u16string units;
        const std::uint32_t length = next(90);
        for (std::uint32_t i = 0; i < length; ++i) {
            switch (next(4)) {
            case 0:
                units.push_back(static_cast<char16_t>(next(0x80)));
                break;
            case 1:
                units.push_back(static_cast<char16_t>(0x80 + next(0x780)));
                break;
            case 2:
                units.push_back(static_cast<char16_t>(0x800 + next(0x800)));
                break;
            default:
                units.push_back(static_cast<char16_t>(0x1000 + next(0xF000)));
            }
        }
        const std::unique_ptr<char[]> encoded(WideToUtf8(units.data(), units.data() + length));
        std::string bytes(encoded.get(), WideToUtf8Length(units.data(), units.data() + length));
        if (!bytes.empty()) {
            switch (next(4)) {
            case 0:
                bytes[next(static_cast<std::uint32_t>(bytes.size()))] =
                    static_cast<char>(kOdd[next(16)]);
                break;
            case 1:
                bytes.erase(next(static_cast<std::uint32_t>(bytes.size())), 1);
                break;
            case 2:
                bytes.resize(next(static_cast<std::uint32_t>(bytes.size())));
                break;
            default:
                break;
            }
        }
        const Outcome expected = stepwise(bytes);
        valid += expected.line == 0;
        ASSERT_TRUE(decoded(bytes) == expected) << hexOf(bytes);
    }
    EXPECT_GT(valid, 1000);
    EXPECT_LT(valid, 3900);
}

// Units in runs of ASCII of every length between other units.
TEST(Utf8BulkPath, EncodingGivesTheStepFunctionsBytes) {
    const char16_t others[] = {0x00E9, 0x07FF, 0x0800, 0x4E00, 0xD800, 0xFFFF};
    for (std::size_t run = 0; run < 12; ++run) {
        for (char16_t other : others) {
            std::u16string units;
            for (int k = 0; k < 4; ++k) {
                for (std::size_t i = 0; i < run; ++i)
                    units.push_back(static_cast<char16_t>('a' + i));
                units.push_back(other);
            }
            std::string expected;
            for (char16_t u : units) {
                char b[6];
                expected.append(b, EncodeUtf8Char(b, u, false));
            }
            const char16_t* first = units.data();
            const char16_t* last = first + units.size();
            ASSERT_EQ(WideToUtf8Length(first, last), expected.size());
            const std::unique_ptr<char[]> bytes(WideToUtf8(first, last));
            EXPECT_EQ(std::string(bytes.get(), expected.size()), expected);
            EXPECT_EQ(bytes[expected.size()], 0);
        }
    }
}

// The measure adds up blocks of units: long texts of the widest units, of
// lengths around the blocks' edges, measure in full.
TEST(Utf8BulkPath, LongTextsOfThreeByteUnitsMeasureInFull) {
    for (std::size_t n : {21844u, 21845u, 21846u, 43690u, 65535u, 65536u, 70001u}) {
        const std::u16string text(n, u'\u4E00');
        const char16_t* first = text.data();
        EXPECT_EQ(WideToUtf8Length(first, first + n), 3 * n) << n << " units";
    }
}

// Every unit, alone, twice, and last after ASCII (where its bytes end right
// at the terminator): the measure and the bytes the step function gives.
TEST(Utf8BulkPath, EveryUnitEncodesAsTheStepFunctionSaysWhereverItStands) {
    for (std::uint32_t v = 0; v <= 0xFFFF; ++v) {
        const char16_t u = static_cast<char16_t>(v);
        char b[6];
        const std::string one(b, EncodeUtf8Char(b, v, false));
        const std::u16string texts[] = {std::u16string(1, u), std::u16string(2, u),
                                        u"abcde" + std::u16string(1, u)};
        const std::string wanted[] = {one, one + one, "abcde" + one};
        for (int t = 0; t < 3; ++t) {
            const char16_t* first = texts[t].data();
            const char16_t* last = first + texts[t].size();
            ASSERT_EQ(WideToUtf8Length(first, last), wanted[t].size()) << "unit " << v;
            const std::unique_ptr<char[]> bytes(WideToUtf8(first, last));
            ASSERT_EQ(std::string(bytes.get(), wanted[t].size()), wanted[t]) << "unit " << v;
            ASSERT_EQ(bytes[wanted[t].size()], 0) << "unit " << v;
        }
    }
}

} // namespace
