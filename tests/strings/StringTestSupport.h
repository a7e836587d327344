// Helpers shared by the string search and editing tests: building strings of
// any instantiation from ASCII, reading them back, and checking raised errors.
#ifndef TESTS_STRINGS_SEARCH_STRINGTESTSUPPORT_H
#define TESTS_STRINGS_SEARCH_STRINGTESTSUPPORT_H

#include "Exception.h"
#include "StringBase.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace strtest {

using StringTypes = testing::Types<ka::tov::WideString, ka::tov::AnsiString, ka::tov::AsciiString>;

template <class S>
constexpr typename S::size_type npos = S::npos;

/// The bytes of ascii as characters of S, zero characters included.
template <class S>
std::vector<typename S::value_type> units(std::string_view ascii) {
    std::vector<typename S::value_type> v;
    for (char c : ascii)
        v.push_back(static_cast<typename S::value_type>(static_cast<unsigned char>(c)));
    return v;
}

/// A string of S holding the bytes of ascii, zero characters included.
template <class S>
S make(std::string_view ascii) {
    const auto v = units<S>(ascii);
    return S(v.data(), static_cast<typename S::size_type>(v.size()));
}

/// The characters of s as bytes (the tests use values up to 0xFF only).
template <class S>
std::string text(const S& s) {
    std::string out;
    for (typename S::size_type i = 0; i < s.length(); ++i)
        out.push_back(static_cast<char>(s[i]));
    return out;
}

/// Value, terminator and the capacity invariant, in one check.
template <class S>
void expectHolds(const S& s, std::string_view expected) {
    EXPECT_EQ(std::string(expected), text(s));
    EXPECT_EQ(0u, static_cast<unsigned>(s.c_str()[s.length()])) << "terminator";
    EXPECT_GE(s.capacity(), s.length());
}

/// f() raises OutOfRange2 recorded at StringBase:line with the fixed message.
template <class F>
void expectOutOfRange(F f, std::int32_t line) {
    try {
        f();
        ADD_FAILURE() << "OutOfRange2 expected";
    } catch (const ka::tov::exception::OutOfRange2& e) {
        EXPECT_STREQ("Out of range: String offset out of range", e.what());
        EXPECT_EQ(static_cast<std::int32_t>(0x8ABC7007u), e.getErrorCode());
        EXPECT_STREQ("StringBase", e.getFile());
        EXPECT_EQ(line, e.getLine());
    }
}

} // namespace strtest

#endif // TESTS_STRINGS_SEARCH_STRINGTESTSUPPORT_H
