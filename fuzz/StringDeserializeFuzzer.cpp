//===- fuzz/StringDeserializeFuzzer.cpp - String records from arbitrary bytes ===//
//
// Reads the input as a wide record and as a narrow record. Neither read may
// touch a byte outside the input (libFuzzer hands over an exact heap copy).
// A successful read advances the cursor to the record's end, and
// serializing the result reproduces the record's bytes exactly; a failed
// one raises DeserializationError or InvalidSequence and leaves the string
// and the cursor as they were.
//
// Storage: a read of n characters into a string of capacity c leaves the
// capacity at c when n <= c <= 2n, else at n. Each record is read into
// strings of the capacities around those bounds. Then each allocation of
// the read is made to fail in turn (the memory helpers' seam): a read that
// raises std::bad_alloc leaves value, capacity and cursor as they were.
//===----------------------------------------------------------------------===//
#include "Exception.h"
#include "FuzzCheck.h"
#include "Memory.h"
#include "StringBase.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#ifndef KA_TOV_ALLOC_FAULT_INJECTION
#error "fuzz_string_deserialize needs the allocation seam (VOK_ALLOC_FAULT_INJECTION=ON)"
#endif

namespace {

template <class S>
bool sameValue(const S& a, const S& b) {
    return a.length() == b.length() &&
           std::memcmp(a.c_str(), b.c_str(), a.length() * sizeof(*a.c_str())) == 0;
}

/// What the fit rule leaves for n characters in a block of capacity c.
std::uint32_t fitCapacity(std::uint32_t c, std::uint32_t n) {
    return n <= c && static_cast<std::uint64_t>(c) <= 2 * static_cast<std::uint64_t>(n) ? c : n;
}

/// A string of capacity c exactly: c copies of one character, in exact storage.
template <class S>
S withCapacity(std::uint32_t c) {
    using T = typename S::value_type;
    S s(c, T('p'));
    FUZZ_CHECK(s.capacity() == c);
    return s;
}

enum class Outcome { Read, Refused };

/// Reads the record into s; checks the cursor and, on a refusal, that s and
/// the cursor kept their values.
template <class S>
Outcome readInto(S& s, const std::uint8_t* data, std::size_t size, const std::uint8_t*& cursor) {
    const S before = s;
    const std::uint32_t capacityBefore = s.capacity();
    cursor = data;
    try {
        s.deserialize(cursor, data + size);
    } catch (const ka::tov::exception::DeserializationError&) {
        FUZZ_CHECK(cursor == data);
        FUZZ_CHECK(sameValue(s, before));
        FUZZ_CHECK(s.capacity() == capacityBefore);
        return Outcome::Refused;
    } catch (const ka::tov::exception::InvalidSequence&) {
        FUZZ_CHECK(cursor == data);
        FUZZ_CHECK(sameValue(s, before));
        FUZZ_CHECK(s.capacity() == capacityBefore);
        return Outcome::Refused;
    }
    FUZZ_CHECK(cursor >= data + 4 && cursor <= data + size);
    FUZZ_CHECK(s.c_str()[s.length()] == 0);
    return Outcome::Read;
}

template <class S>
void readRecord(const std::uint8_t* data, std::size_t size, const S& prior) {
    S s = prior;
    const std::uint8_t* cursor = data;
    if (readInto(s, data, size, cursor) == Outcome::Refused)
        return;

    const std::size_t record = static_cast<std::size_t>(cursor - data);
    FUZZ_CHECK(s.serializedSize() == record);
    const std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[record]);
    std::uint8_t* w = out.get();
    s.serialize(w, out.get() + record);
    FUZZ_CHECK(w == out.get() + record);
    FUZZ_CHECK(std::memcmp(out.get(), data, record) == 0);
}

/// The fit rule at its bounds, and failing allocations.
template <class S>
void checkStorage(const std::uint8_t* data, std::size_t size) {
    S first;
    const std::uint8_t* cursor = data;
    const Outcome outcome = readInto(first, data, size, cursor);
    const std::uint8_t* const end = cursor;
    const std::uint32_t n = first.length();
    FUZZ_CHECK(outcome == Outcome::Refused || first.capacity() == fitCapacity(0, n));

    std::vector<std::uint32_t> capacities = {0, 1, 2, n / 2, n, n + 1, 2 * n, 2 * n + 1, 3 * n};
    if (n > 0) {
        capacities.push_back(n - 1);
        capacities.push_back(2 * n - 1);
    }
    for (const std::uint32_t c : capacities) {
        S s = withCapacity<S>(c);
        FUZZ_CHECK(readInto(s, data, size, cursor) == outcome);
        if (outcome == Outcome::Read) {
            FUZZ_CHECK(cursor == end);
            FUZZ_CHECK(sameValue(s, first));
            FUZZ_CHECK(s.capacity() == fitCapacity(c, n));
        }
    }

    // Each allocation of the read fails in turn, until a read needs no more.
    for (std::uint32_t nth = 1; nth <= 8; ++nth) {
        const std::uint32_t c = nth % 2 == 0 ? 3 * n + 2 : 1;
        S s = withCapacity<S>(c);
        const S before = s;
        cursor = data;
        bool fired = false;
        bool raised = false;
        try {
            ka::tov::AllocationFailure fail(nth);
            try {
                s.deserialize(cursor, data + size);
            } catch (const std::bad_alloc&) {
                raised = true;
            } catch (const ka::tov::exception::Exception&) {
                // A refused record has been checked above.
            }
            fired = fail.fired();
        } catch (...) {
            FUZZ_CHECK(false);
        }
        if (raised) {
            FUZZ_CHECK(fired);
            FUZZ_CHECK(cursor == data);
            FUZZ_CHECK(sameValue(s, before));
            FUZZ_CHECK(s.capacity() == c);
            continue;
        }
        FUZZ_CHECK(!fired); // a failed allocation is reported, never absorbed
        if (outcome == Outcome::Read) {
            FUZZ_CHECK(cursor == end);
            FUZZ_CHECK(sameValue(s, first));
            FUZZ_CHECK(s.capacity() == fitCapacity(c, n));
        }
        break;
    }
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
    checkStorage<ka::tov::WideString>(data, size);
    checkStorage<ka::tov::AnsiString>(data, size);
    checkStorage<ka::tov::AsciiString>(data, size);
    return 0;
}
