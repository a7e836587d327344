// The find family over strings long enough for the word-at-a-time scans and
// the first- and last-character filters: every answer is the one a plain
// walk unit by unit gives, for every start position, in all three
// instantiations.
#include "StringTestSupport.h"

#include <cstdint>
#include <vector>

using namespace strtest;

namespace {

constexpr std::uint32_t N = 0xFFFFFFFFu; // npos

template <class S>
class StringSearchScan : public testing::Test {};
TYPED_TEST_SUITE(StringSearchScan, StringTypes);

template <class T>
using Units = std::vector<T>;

template <class T>
bool matchesAt(const Units<T>& hay, std::size_t i, const Units<T>& s) {
    if (i + s.size() > hay.size())
        return false;
    for (std::size_t j = 0; j < s.size(); ++j)
        if (hay[i + j] != s[j])
            return false;
    return true;
}

// Plain walks: the expected answers.
template <class T>
std::uint32_t plainFind(const Units<T>& hay, const Units<T>& s, std::uint32_t pos) {
    for (std::size_t i = pos; i < hay.size(); ++i)
        if (matchesAt(hay, i, s))
            return static_cast<std::uint32_t>(i);
    return N;
}

template <class T>
std::uint32_t plainRfind(const Units<T>& hay, const Units<T>& s, std::uint32_t pos) {
    if (s.size() > hay.size())
        return N;
    std::size_t i = hay.size() - s.size();
    if (pos < i)
        i = pos;
    for (;; --i) {
        if (matchesAt(hay, i, s))
            return static_cast<std::uint32_t>(i);
        if (i == 0)
            return N;
    }
}

// Values that sit next to each other in a word and make borrows between
// lanes: zero, one, the top bit, all ones, and letters.
const unsigned kAlphabet[] = {'a', 'x', 'y', 0x00, 0x01, 0x7F, 0x80, 0xFF};

template <class T>
Units<T> haystack(std::size_t length, std::uint32_t seed) {
    Units<T> hay;
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < length; ++i) {
        x = x * 1664525u + 1013904223u;
        // Mostly 'a', so that the others are rare and found late.
        const std::uint32_t r = (x >> 16) % 24;
        hay.push_back(static_cast<T>(r < 8 ? kAlphabet[r] : 'a'));
    }
    return hay;
}

template <class T>
std::vector<Units<T>> needles() {
    std::vector<Units<T>> all;
    for (unsigned c : kAlphabet)
        all.push_back(Units<T>{static_cast<T>(c)});
    const T a = 'a', x = 'x', y = 'y', z = 0, f = static_cast<T>(0xFF);
    all.push_back({x, a});
    all.push_back({x, a, x}); // first and last alike, middle decides
    all.push_back({x, y, a, x});
    all.push_back({a, a, a, a, a, a});
    all.push_back({z, f, z});
    return all;
}

template <class S>
S build(const Units<typename S::value_type>& u) {
    return S(u.data(), static_cast<typename S::size_type>(u.size()));
}

TYPED_TEST(StringSearchScan, FindAndRfindAgreeWithThePlainWalk) {
    using T = typename TypeParam::value_type;
    const std::vector<Units<T>> what = needles<T>();
    for (std::size_t length = 0; length <= 70; ++length) {
        const Units<T> hay = haystack<T>(length, static_cast<std::uint32_t>(length) + 1);
        const TypeParam s = build<TypeParam>(hay);
        for (const Units<T>& needle : what) {
            const TypeParam n = build<TypeParam>(needle);
            for (std::uint32_t pos = 0; pos <= length + 1; ++pos) {
                const std::uint32_t positions[] = {pos, pos == length + 1 ? N : pos};
                for (std::uint32_t p : positions) {
                    const std::uint32_t f = p >= length ? N : plainFind(hay, needle, p);
                    ASSERT_EQ(s.find(n, p), f) << "find, length " << length << " from " << p;
                    ASSERT_EQ(s.rfind(n, p), plainRfind(hay, needle, p))
                        << "rfind, length " << length << " from " << p;
                    if (needle.size() == 1) {
                        ASSERT_EQ(s.find(needle[0], p), f)
                            << "find char, length " << length << " from " << p;
                        ASSERT_EQ(s.rfind(needle[0], p),
                                  length == 0 ? N : plainRfind(hay, needle, p))
                            << "rfind char, length " << length << " from " << p;
                    }
                }
            }
        }
    }
}

// Wide units whose high byte or low byte alone matches the one looked for.
TEST(WideStringSearchScan, UnitsAreMatchedWhole) {
    const char16_t hay[] = {0x0141, 0x4101, 0x0041, 0x4141, 0xFF41, 0x41FF, 0x8000, 0x0080, 0xFFFF};
    const ka::tov::WideString s(hay, 9);
    EXPECT_EQ(s.find(char16_t(0x0041)), 2u);
    EXPECT_EQ(s.find(char16_t(0x4141)), 3u);
    EXPECT_EQ(s.find(char16_t(0x0080)), 7u);
    EXPECT_EQ(s.find(char16_t(0x4100)), N);
    EXPECT_EQ(s.rfind(char16_t(0x0141)), 0u);
    EXPECT_EQ(s.rfind(char16_t(0x8000)), 6u);
    EXPECT_EQ(s.rfind(char16_t(0x00FF)), N);
    EXPECT_EQ(s.find(char16_t(0xFFFF), 8), 8u);
}

} // namespace
