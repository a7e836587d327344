//===- fuzz/Utf8DecodeFuzzer.cpp - The UTF-8 decoder on arbitrary bytes ----===//
//
// For any input, Utf8ToWideLength either raises InvalidSequence with the
// line that an independent description of the valid forms predicts, and
// Utf8ToWide raises the same, or it counts the units that Utf8ToWide then
// decodes, and encoding those units gives back the input byte for byte.
// libFuzzer hands over a heap copy of exactly the input's size, so the
// sanitizer reports any read past its end.
//===----------------------------------------------------------------------===//
#include "Exception.h"
#include "FuzzCheck.h"
#include "Utf8ToWide.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using ka::tov::exception::InvalidSequence;

bool inRange(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) {
    return lo <= b && b <= hi;
}

/// Line of the first invalid sequence, 0 when all bytes are valid. Written
/// from the table of well-formed byte ranges, not from the decoder.
std::int32_t expectedLine(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b0 = p[i];
        const std::size_t left = n - i;
        if (b0 <= 0x7F) {
            i += 1;
        } else if (inRange(b0, 0xC2, 0xDF)) {
            if (left < 2)
                return 139;
            if (!inRange(p[i + 1], 0x80, 0xBF))
                return 52;
            i += 2;
        } else if (inRange(b0, 0xE0, 0xEF)) {
            if (left < 3)
                return 139;
            if (!inRange(p[i + 1], b0 == 0xE0 ? 0xA0 : 0x80, 0xBF) ||
                !inRange(p[i + 2], 0x80, 0xBF))
                return 61;
            i += 3;
        } else {
            return b0 >= 0xF0 ? 117 : 52;
        }
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::int32_t expected = expectedLine(data, size);

    std::size_t count = 0;
    try {
        count = ka::tov::Utf8ToWideLength(bytes, size);
    } catch (const InvalidSequence& e) {
        FUZZ_CHECK(expected != 0);
        FUZZ_CHECK(e.getLine() == expected);
        FUZZ_CHECK(std::strcmp(e.getFile(), "Utf8ToWide") == 0);
        try {
            delete[] ka::tov::Utf8ToWide(bytes, size);
            FUZZ_CHECK(!"Utf8ToWide accepted what Utf8ToWideLength rejected");
        } catch (const InvalidSequence& again) {
            FUZZ_CHECK(again.getLine() == e.getLine());
        }
        return 0;
    }
    FUZZ_CHECK(expected == 0);
    FUZZ_CHECK(count <= size);

    const std::unique_ptr<char16_t[]> units(ka::tov::Utf8ToWide(bytes, size));
    FUZZ_CHECK(units[count] == 0);
    const char16_t* first = units.get();
    const char16_t* last = first + count;
    FUZZ_CHECK(ka::tov::WideToUtf8Length(first, last) == size);
    const std::unique_ptr<char[]> back(ka::tov::WideToUtf8(first, last));
    FUZZ_CHECK(std::memcmp(back.get(), bytes, size) == 0);
    FUZZ_CHECK(back[size] == 0);
    return 0;
}
