// Helpers shared by the string core tests: building strings of any width from
// ASCII literals without going through the width conversions, and reading a
// string's value back as a byte string that gtest prints legibly.
#ifndef VOK_TESTS_STRINGS_STRINGTESTUTIL_H
#define VOK_TESTS_STRINGS_STRINGTESTUTIL_H

#include "StringBase.h"

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace strtest {

/// The characters of ascii (n of them, zero bytes included) widened one by one.
template <class S>
std::basic_string<typename S::value_type> chars(const std::string& ascii) {
    std::basic_string<typename S::value_type> out;
    for (char c : ascii)
        out.push_back(static_cast<typename S::value_type>(static_cast<unsigned char>(c)));
    return out;
}

/// A string holding the characters of ascii, built by pointer and count.
template <class S>
S make(const std::string& ascii) {
    const auto u = chars<S>(ascii);
    return S(u.data(), static_cast<typename S::size_type>(u.size()));
}

/// The value of s: units up to 0xFF as bytes, larger ones as "\u{hex}".
template <class S>
std::string text(const S& s) {
    std::string out;
    for (auto c : s) {
        const auto u = static_cast<std::uint32_t>(
            static_cast<typename std::make_unsigned<typename S::value_type>::type>(c));
        if (u <= 0xFF) {
            out.push_back(static_cast<char>(u));
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(u));
            out += buf;
        }
    }
    return out;
}

/// What a failed operation must leave exactly as it was.
struct Snapshot {
    std::string value;
    std::uint32_t length;
    std::uint32_t capacity;
    const void* block;
    bool operator==(const Snapshot& o) const {
        return value == o.value && length == o.length && capacity == o.capacity && block == o.block;
    }
};

template <class S>
Snapshot snapshot(const S& s) {
    return Snapshot{text(s), s.length(), s.capacity(), s.c_str()};
}

inline void PrintTo(const Snapshot& s, std::ostream* os) {
    *os << "{\"" << s.value << "\", length " << s.length << ", capacity " << s.capacity << "}";
}

/// The invariants of a live string: terminated, end within capacity.
template <class S>
bool wellFormed(const S& s) {
    return s.c_str() != nullptr && s.length() <= s.capacity() &&
           s.c_str()[s.length()] == typename S::value_type() && s.end() == s.begin() + s.length();
}

} // namespace strtest

#endif // VOK_TESTS_STRINGS_STRINGTESTUTIL_H
