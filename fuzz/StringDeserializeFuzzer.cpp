//===- fuzz/StringDeserializeFuzzer.cpp - String records from arbitrary bytes ===//
//
// Reads the input as a wide record and as a narrow record. Neither read may
// touch a byte outside the input (libFuzzer hands over an exact heap copy).
// A successful read advances the cursor to the record's end, and
// serializing the result reproduces the record's bytes exactly; a failed
// one raises DeserializationError or InvalidSequence and leaves the string
// and the cursor as they were.
//===----------------------------------------------------------------------===//
#include "Exception.h"
#include "FuzzCheck.h"
#include "StringBase.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

template <class S>
bool sameValue(const S& a, const S& b) {
    return a.length() == b.length() &&
           std::memcmp(a.c_str(), b.c_str(), a.length() * sizeof(*a.c_str())) == 0;
}

template <class S>
void readRecord(const std::uint8_t* data, std::size_t size, const S& prior) {
    const std::uint8_t* const limit = data + size;
    S s = prior;
    const std::uint8_t* cursor = data;
    try {
        s.deserialize(cursor, limit);
    } catch (const ka::tov::exception::DeserializationError&) {
        FUZZ_CHECK(cursor == data);
        FUZZ_CHECK(sameValue(s, prior));
        return;
    } catch (const ka::tov::exception::InvalidSequence&) {
        FUZZ_CHECK(cursor == data);
        FUZZ_CHECK(sameValue(s, prior));
        return;
    }
    FUZZ_CHECK(cursor >= data + 4 && cursor <= limit);
    FUZZ_CHECK(s.c_str()[s.length()] == 0);

    const std::size_t record = static_cast<std::size_t>(cursor - data);
    FUZZ_CHECK(s.serializedSize() == record);
    const std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[record]);
    std::uint8_t* w = out.get();
    s.serialize(w, out.get() + record);
    FUZZ_CHECK(w == out.get() + record);
    FUZZ_CHECK(std::memcmp(out.get(), data, record) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ka::tov::WideString widePrior(u"prior \u00E9\u20AC value");
    static const ka::tov::AnsiString ansiPrior("prior value");
    static const ka::tov::AsciiString asciiPrior("");
    readRecord(data, size, widePrior);
    readRecord(data, size, ka::tov::WideString());
    readRecord(data, size, ansiPrior);
    readRecord(data, size, asciiPrior);
    return 0;
}
