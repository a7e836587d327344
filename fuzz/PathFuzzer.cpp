//===- fuzz/PathFuzzer.cpp - Path arithmetic on arbitrary text ------------===//
//
// The input is two paths, left and right, split at the first byte 0x01.
// Every other byte is one unit, except that 0xFE takes the next byte as the
// low half of a unit above 0xFF; zero units are kept. For every input the
// answers of isAbsolute, normalize, parent, lastComponent and join (both
// widths) equal those of the plain second reading in PathModel.h, and
//
//   normalize  - a non-empty result is no longer than the path; when it is
//                absolute, normalizing it again gives it back unchanged; an
//                absolute path without "." comes back as it is
//   parent     - path = parent, then separators only, then lastComponent
//   lastComponent - holds no "/"
//   join       - an absolute right side or an empty left side gives right;
//                otherwise left, at most one added "/", right; the 8-bit
//                form agrees with the wide one on byte-sized text
//
// and the sanitizers see every access.
//===----------------------------------------------------------------------===//
#include "FuzzCheck.h"
#include "PathModel.h"
#include "osdep/path.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using ka::tov::AnsiString;
using ka::tov::WideString;
using ka::tov::osdep::Path;

bool same(const WideString& a, const WideString& b) {
    return a.length() == b.length() &&
           std::memcmp(a.c_str(), b.c_str(), a.length() * sizeof(char16_t)) == 0;
}

bool startsWith(const WideString& s, const WideString& prefix) {
    return prefix.length() <= s.length() &&
           std::memcmp(s.c_str(), prefix.c_str(), prefix.length() * sizeof(char16_t)) == 0;
}

bool endsWith(const WideString& s, const WideString& suffix) {
    return suffix.length() <= s.length() &&
           std::memcmp(s.c_str() + (s.length() - suffix.length()), suffix.c_str(),
                       suffix.length() * sizeof(char16_t)) == 0;
}

/// True when units [from, to) of s are all "/".
bool separatorsOnly(const WideString& s, std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t i = from; i < to; ++i) {
        if (s[i] != u'/')
            return false;
    }
    return true;
}

path_model::Text units(const WideString& s) {
    return path_model::Text(s.begin(), s.end());
}

/// The library's answer equals the model's, unit for unit.
bool agrees(const WideString& got, const path_model::Text& expected) {
    return units(got) == expected;
}

bool hasUnit(const WideString& s, char16_t c) {
    return s.find(c) != WideString::npos;
}

/// The path's units as bytes, when every unit fits one.
bool toBytes(const WideString& s, std::string& out) {
    out.clear();
    for (std::uint32_t i = 0; i < s.length(); ++i) {
        if (s[i] > 0xFF)
            return false;
        out.push_back(static_cast<char>(s[i]));
    }
    return true;
}

WideString decode(const std::uint8_t* data, std::size_t size) {
    std::u16string units;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFE && i + 1 < size) {
            units.push_back(static_cast<char16_t>(0x100 | data[++i]));
        } else {
            units.push_back(data[i]);
        }
    }
    return WideString(units.data(), static_cast<WideString::size_type>(units.size()));
}

void checkNormalize(const WideString& path) {
    const WideString result = Path::normalize(path);
    FUZZ_CHECK(Path::isAbsolute(path) == path_model::isAbsolute(units(path)));
    FUZZ_CHECK(agrees(result, path_model::normalize(units(path))));
    if (!Path::isAbsolute(path)) {
        FUZZ_CHECK(result.empty());
        return;
    }
    if (!hasUnit(path, u'.')) {
        FUZZ_CHECK(same(result, path));
        return;
    }
    if (result.empty())
        return;
    FUZZ_CHECK(result.length() <= path.length());
    // A ".." that removes a device-like component ("a:") or the separator
    // after a device ("C:/a/.." => "C:") can leave a relative text, which
    // normalizes to "" in turn; every absolute result is a fixed point.
    if (Path::isAbsolute(result))
        FUZZ_CHECK(same(Path::normalize(result), result));
}

void checkSplit(const WideString& path) {
    const WideString parent = Path::parent(path);
    const WideString last = Path::lastComponent(path);
    FUZZ_CHECK(agrees(parent, path_model::parent(units(path))));
    FUZZ_CHECK(agrees(last, path_model::lastComponent(units(path))));
    FUZZ_CHECK(!hasUnit(last, u'/'));
    FUZZ_CHECK(startsWith(path, parent));
    FUZZ_CHECK(endsWith(path, last));
    FUZZ_CHECK(parent.length() + last.length() <= path.length());
    FUZZ_CHECK(separatorsOnly(path, parent.length(), path.length() - last.length()));
    // The parent is the path itself only for a path of separators.
    FUZZ_CHECK(same(parent, path) == separatorsOnly(path, 0, path.length()));
}

void checkJoin(const WideString& left, const WideString& right) {
    const WideString joined = Path::join(left, right);
    FUZZ_CHECK(agrees(joined, path_model::join(units(left), units(right))));
    if (left.empty() || Path::isAbsolute(right)) {
        FUZZ_CHECK(same(joined, right));
    } else {
        const bool added = left[left.length() - 1] != u'/';
        FUZZ_CHECK(joined.length() == left.length() + right.length() + (added ? 1 : 0));
        FUZZ_CHECK(startsWith(joined, left));
        FUZZ_CHECK(endsWith(joined, right));
        if (added)
            FUZZ_CHECK(joined[left.length()] == u'/');
    }

    std::string l;
    std::string r;
    if (toBytes(left, l) && toBytes(right, r)) {
        const AnsiString narrow =
            Path::join(AnsiString(l.data(), static_cast<AnsiString::size_type>(l.size())),
                       AnsiString(r.data(), static_cast<AnsiString::size_type>(r.size())));
        std::string expected;
        FUZZ_CHECK(toBytes(joined, expected));
        FUZZ_CHECK(std::string(narrow.begin(), narrow.end()) == expected);
        FUZZ_CHECK(Path::isAbsolute(l.c_str()) == Path::isAbsolute(left));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* split =
        size != 0 ? static_cast<const std::uint8_t*>(std::memchr(data, 0x01, size)) : nullptr;
    const std::size_t leftSize = split != nullptr ? static_cast<std::size_t>(split - data) : size;
    const WideString left = decode(data, leftSize);
    const WideString right =
        split != nullptr ? decode(split + 1, size - leftSize - 1) : WideString();

    checkNormalize(left);
    checkNormalize(right);
    checkSplit(left);
    checkSplit(right);
    checkJoin(left, right);
    checkJoin(right, left);
    return 0;
}
