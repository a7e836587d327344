//===- utf8_bench.cpp - The UTF-8 codec against utfcpp and iconv -----------===//
//
// WideToUtf8 and Utf8ToWide (which validates) against utfcpp's checked
// utf16to8/utf8to16 and glibc's iconv, on four texts without surrogates:
// ASCII, Latin-1, mixed BMP and CJK. On such texts every codec must give the
// same bytes and units; the set-up checks that before anything is timed.
//===----------------------------------------------------------------------===//

#include "BenchHarness.h"
#include "Utf8ToWide.h"

#include <benchmark/benchmark.h>
#include <utf8.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <string>

namespace {

// Length of each text in UTF-16 units. Without surrogates this is also the number of code points,
// so the UTF-8 form runs from 16384 bytes for ASCII to 49152 for CJK, where each unit takes three.
constexpr std::size_t kUnits = 16384;

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The byte order is spelled out because glibc's plain "UTF-16" puts a byte order mark before its
// output, and the decoded units would then no longer equal the source text.
const char kUtf16[] = "UTF-16LE";
#else
const char kUtf16[] = "UTF-16BE";
#endif

// Appends whole copies until there are at least n units, then cuts the surplus. The piece must not
// be empty, or the loop would not end. The cut may fall anywhere in a piece, which is harmless
// only while the pieces hold no surrogate pairs.
std::u16string repeatTo(const std::u16string& piece, std::size_t n) {
    std::u16string text;
    while (text.size() < n)
        text += piece;
    text.resize(n);
    return text;
}

std::u16string textAscii() {
    return repeatTo(u"The configuration of each storage is read at start-up; "
                    u"values (0-9, A-Z) are kept as text. ",
                    kUnits);
}

std::u16string textLatin1() {
    return repeatTo(u"Grüße aus Köln: Straße, Bücher, déjà vu, façade, naïve "
                    u"Öl, Ærø, £5 ¿qué? ",
                    kUnits);
}

// Sequences of one, two and three bytes follow each other closely here, so a codec cannot stay
// long on a path for a single length.
std::u16string textMixed() {
    return repeatTo(u"Config Αθήνα Москва 東京 €20 → ok; ȘȚ ĳ ŉ ∑∞ ☺ ｶﾀｶﾅ 한국어 "
                    u"abc ",
                    kUnits);
}

// Units from the CJK unified ideographs, pseudo-random.
std::u16string textCjk() {
    std::u16string text;
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < kUnits; ++i) {
        x = x * 1664525u + 1013904223u;
        // The remainder is at most 0x51FF, so units lie in 0x4E00 to 0x9FFF, below the surrogates
        // at 0xD800. The fixed seed gives the same text on each call, which matters because each
        // side builds its own copy.
        text.push_back(static_cast<char16_t>(0x4E00 + (x >> 16) % 0x5200));
    }
    return text;
}

std::u16string textOf(int which) {
    switch (which) {
    case 0:
        return textAscii();
    case 1:
        return textLatin1();
    case 2:
        return textMixed();
    default:
        return textCjk();
    }
}

// Indexed by the same number as the cases of textOf; the two orders must agree, or a row would
// carry another text's name.
const char* const kTextNames[] = {"ascii", "latin1", "mixed_bmp", "cjk"};

// --- The codecs, each giving a std::string / std::u16string for checking ------

std::string oursEncode(const std::u16string& text) {
    const char16_t* first = text.data();
    const char16_t* last = first + text.size();
    // The result is a new[] array that the caller must free. It comes without a length, so that is
    // asked for separately, and the bytes are copied before the array goes.
    char* bytes = ka::tov::WideToUtf8(first, last);
    std::string r(bytes, ka::tov::WideToUtf8Length(first, last));
    delete[] bytes;
    return r;
}

std::u16string oursDecode(const std::string& bytes) {
    char16_t* units = ka::tov::Utf8ToWide(bytes.data(), bytes.size());
    std::u16string r(units, ka::tov::Utf8ToWideLength(bytes.data(), bytes.size()));
    delete[] units;
    return r;
}

// Owns one conversion descriptor and closes it at the end of its life. Pass it by reference: a
// copy would close the same descriptor twice.
class Iconv {
public:
    Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok())
            iconv_close(m_cd);
    }
    // iconv_open reports failure as -1 cast to the handle type, so a test against null would miss
    // it.
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    /// Converts inBytes bytes at in into out (room for outBytes); the bytes
    /// written, or -1.
    long convert(const void* in, std::size_t inBytes, void* out, std::size_t outBytes) {
        // Null buffers put the descriptor back in its initial state, so one call leaves nothing
        // behind for the next.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char* src = static_cast<char*>(const_cast<void*>(in));
        char* dst = static_cast<char*>(out);
        // iconv lowers outBytes by what it writes, so the starting value is kept. For the ASCII
        // text, 49153 bytes of room with 32769 left means 16384 written.
        const std::size_t room = outBytes;
        if (iconv(m_cd, &src, &inBytes, &dst, &outBytes) == static_cast<std::size_t>(-1))
            return -1;
        return static_cast<long>(room - outBytes);
    }

private:
    iconv_t m_cd;
};

// Encoding into a buffer of the worst-case size, as an iconv user must.
std::string iconvEncode(Iconv& cd, const std::u16string& text) {
    // One unit gives at most three bytes; a surrogate pair gives four for two units. The extra
    // byte keeps the request above zero for an empty text.
    const std::size_t room = text.size() * 3 + 1;
    char* out = static_cast<char*>(std::malloc(room));
    const long n = cd.convert(text.data(), text.size() * 2, out, room);
    // The marker differs from the benchmark texts, so a failed conversion shows up as a mismatch
    // in inputsFor.
    std::string r = n < 0 ? std::string("<iconv failed>") : std::string(out, std::size_t(n));
    std::free(out);
    return r;
}

std::u16string iconvDecode(Iconv& cd, const std::string& bytes) {
    // A UTF-8 byte yields at most one unit of two bytes, a bound that ASCII reaches. CJK fills
    // about a third of it.
    const std::size_t room = (bytes.size() + 1) * 2;
    char16_t* out = static_cast<char16_t*>(std::malloc(room));
    const long n = cd.convert(bytes.data(), bytes.size(), out, room);
    std::u16string r =
        n < 0 ? std::u16string(u"<iconv failed>") : std::u16string(out, std::size_t(n) / 2);
    std::free(out);
    return r;
}

// --- Benchmarks -------------------------------------------------------------

struct Inputs {
    std::u16string wide;
    std::string utf8;
    bool same;
};

Inputs inputsFor(int which) {
    Inputs in;
    in.wide = textOf(which);
    in.utf8 = oursEncode(in.wide);
    Iconv toUtf8("UTF-8", kUtf16);
    Iconv fromUtf8(kUtf16, "UTF-8");
    // Both descriptors are tested first, so the short circuit keeps convert away from one that did
    // not open. Our encoder's bytes are the reference for the other encoders and the input of all
    // three decoders.
    in.same = toUtf8.ok() && fromUtf8.ok() && utf8::utf16to8(in.wide) == in.utf8 &&
              iconvEncode(toUtf8, in.wide) == in.utf8 && oursDecode(in.utf8) == in.wide &&
              utf8::utf8to16(in.utf8) == in.wide && iconvDecode(fromUtf8, in.utf8) == in.wide;
    return in;
}

void encodeOurs(vokbench::Side& side, int which) {
    const Inputs in = inputsFor(which);
    if (!in.same) {
        // Leaves before the loop, so no time is taken for a text on which the codecs differ.
        side.fail("codecs disagree on this text");
        return;
    }
    const char16_t* first = in.wide.data();
    const char16_t* last = first + in.wide.size();
    vokbench::loop(side, [&] {
        // Allocating and freeing the result is part of the timed work, as it is for the other
        // codecs.
        char* bytes = ka::tov::WideToUtf8(first, last);
        benchmark::DoNotOptimize(bytes);
        delete[] bytes;
    });
}

void encodeUtfcpp(vokbench::Side& side, int which) {
    const Inputs in = inputsFor(which);
    if (!in.same) {
        side.fail("codecs disagree on this text");
        return;
    }
    vokbench::loop(side, [&] {
        std::string bytes = utf8::utf16to8(in.wide);
        benchmark::DoNotOptimize(bytes.data());
    });
}

void encodeIconv(vokbench::Side& side, int which) {
    const Inputs in = inputsFor(which);
    // Opened once outside the loop, so the cost of iconv_open stays out of the time.
    Iconv cd("UTF-8", kUtf16);
    if (!in.same || !cd.ok()) {
        side.fail("codecs disagree on this text");
        return;
    }
    const std::size_t room = in.wide.size() * 3 + 1;
    vokbench::loop(side, [&] {
        // Allocated anew in each iteration, because the other two codecs also return a fresh
        // result per call.
        char* out = static_cast<char*>(std::malloc(room));
        benchmark::DoNotOptimize(cd.convert(in.wide.data(), in.wide.size() * 2, out, room));
        std::free(out);
    });
}

void decodeOurs(vokbench::Side& side, int which) {
    const Inputs in = inputsFor(which);
    if (!in.same) {
        side.fail("codecs disagree on this text");
        return;
    }
    vokbench::loop(side, [&] {
        char16_t* units = ka::tov::Utf8ToWide(in.utf8.data(), in.utf8.size());
        benchmark::DoNotOptimize(units);
        delete[] units;
    });
}

void decodeUtfcpp(vokbench::Side& side, int which) {
    const Inputs in = inputsFor(which);
    if (!in.same) {
        side.fail("codecs disagree on this text");
        return;
    }
    vokbench::loop(side, [&] {
        std::u16string units = utf8::utf8to16(in.utf8);
        benchmark::DoNotOptimize(units.data());
    });
}

void decodeIconv(vokbench::Side& side, int which) {
    const Inputs in = inputsFor(which);
    Iconv cd(kUtf16, "UTF-8");
    if (!in.same || !cd.ok()) {
        side.fail("codecs disagree on this text");
        return;
    }
    const std::size_t room = (in.utf8.size() + 1) * 2;
    vokbench::loop(side, [&] {
        char* out = static_cast<char*>(std::malloc(room));
        benchmark::DoNotOptimize(cd.convert(in.utf8.data(), in.utf8.size(), out, room));
        std::free(out);
    });
}

} // namespace

int main(int argc, char** argv) {
    vokbench::Program program;
    program.rows = [] {
        using Codec = void (*)(vokbench::Side&, int);
        const struct {
            const char* direction;
            Codec ours;
            Codec utfcpp;
            Codec iconv;
        } directions[] = {{"encode", encodeOurs, encodeUtfcpp, encodeIconv},
                          {"decode", decodeOurs, decodeUtfcpp, decodeIconv}};
        for (int which = 0; which < 4; ++which) {
            for (const auto& d : directions) {
                auto on = [which](Codec c) {
                    // Captures by value: the function handed to the harness then keeps its own
                    // codec and text number and does not refer to the loop variables.
                    return [c, which](vokbench::Side& side) { c(side, which); };
                };
                // Adds one row per text and direction, such as "utf8.encode.ascii", with the three
                // codecs as its sides.
                vokbench::add(
                    std::string("utf8.") + d.direction + "." + kTextNames[which],
                    {{"ours", on(d.ours)}, {"utfcpp", on(d.utfcpp)}, {"iconv", on(d.iconv)}});
            }
        }
    };
    return vokbench::main(argc, argv, program);
}
