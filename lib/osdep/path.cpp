//===- osdep/path.cpp - Path arithmetic -----------------------------------===//
//
// The operations of Path that only compute on text: the absolute test,
// joining, splitting off the last component or the parent, the trailing
// separator, "." and ".." resolution, the current directory, and the small
// width-generic text helpers. The operations that touch the file system
// live in pathFileSystem.cpp.
//===----------------------------------------------------------------------===//

#include "osdep/path.h"

#include "Exception.h"
#include "osdep/FileCalls.h"
#include "osdep/OSException.h"

#include <cctype>
#include <cstring>
#include <unistd.h>

namespace ka {
namespace tov {
namespace osdep {

namespace {

/// Source name recorded by the raise sites of this file.
const char* const kSource = "osdep/path";
/// Line recorded for appendSeparator of an empty path.
const std::int32_t kAppendSeparatorLine = 405;
/// Line recorded when the operating system cannot give the current directory.
const std::int32_t kCurrentDirectoryLine = 196;

/// Size of the buffer handed to getcwd.
const std::size_t kCurrentDirectoryBytes = 1024;

template <class C>
bool isAbsoluteText(const C* text) {
    if (text == nullptr)
        return false;
    const C* p = text;
    while (*p != 0 && *p != C(':'))
        ++p;
    if (*p == C(':'))
        return p[1] == C('/');
    return text[0] == C('/');
}

template <class S>
S joinPaths(const S& left, const S& right) {
    using C = typename S::value_type;
    if (left.empty() || Path::isAbsolute(right.c_str()))
        return S(right);
    S result(left);
    if (left[left.length() - 1] != C('/'))
        result.append(C('/'));
    result.append(right);
    return result;
}

/// End of the parent of [begin, end): the last component and the run of
/// separators before it dropped. A text of separators only is its own parent.
const char16_t* parentEnd(const char16_t* begin, const char16_t* end) {
    const char16_t* p = begin;
    while (p != end && *p == u'/')
        ++p;
    if (p == end)
        return end;
    const char16_t* q = end;
    while (q != p && q[-1] != u'/')
        --q;
    while (q != p && q[-1] == u'/')
        --q;
    return q;
}

/// Length of [begin, end) when it consists of dots only, else 0: 1 for ".",
/// 2 for "..", 3 for "...". Dots have no letter case, so this answers what
/// the string's case-insensitive equality with those names would.
std::size_t dotCount(const char16_t* begin, const char16_t* end) {
    for (const char16_t* p = begin; p != end; ++p) {
        if (*p != u'.')
            return 0;
    }
    return static_cast<std::size_t>(end - begin);
}

} // namespace

bool Path::isAbsolute(const char16_t* text) {
    return isAbsoluteText(text);
}

bool Path::isAbsolute(const char* text) {
    return isAbsoluteText(text);
}

bool Path::isAbsolute(const WideString& path) {
    return isAbsoluteText(path.c_str());
}

WideString Path::join(const WideString& left, const WideString& right) {
    return joinPaths(left, right);
}

AnsiString Path::join(const AnsiString& left, const AnsiString& right) {
    return joinPaths(left, right);
}

void Path::appendSeparator(WideString& path) {
    if (path.empty())
        exception::raise(exception::InvalidArgument(), kSource, kAppendSeparatorLine);
    if (path[path.length() - 1] != u'/')
        path.append(u'/');
}

WideString Path::lastComponent(const WideString& path) {
    const char16_t* begin = path.begin();
    const char16_t* p = path.end();
    while (p != begin && p[-1] != u'/')
        --p;
    return WideString(p, path.end());
}

WideString Path::parent(const WideString& path) {
    return WideString(path.begin(), parentEnd(path.begin(), path.end()));
}

WideString Path::normalize(const WideString& path) {
    if (!isAbsolute(path))
        return WideString();
    if (path.find(u'.') == WideString::npos)
        return WideString(path);

    WideString s(path);
    const bool separatorAdded = s[s.length() - 1] != u'/';
    if (separatorAdded)
        s.append(u'/');

    // The kept components, each followed by "/", are written from the back
    // of a buffer as long as s: walking from the last component to the
    // first, each one kept goes in front of those kept before.
    WideString buffer(s.length(), u'\0');
    char16_t* out = buffer.end();

    std::uint32_t pending = 0;
    bool climbed = false;
    const char16_t* const begin = s.begin();
    const char16_t* componentEnd = s.end() - 1; // the final "/"
    for (;;) {
        const char16_t* componentBegin = componentEnd;
        while (componentBegin != begin && componentBegin[-1] != u'/')
            --componentBegin;
        const bool first = componentBegin == begin;

        const std::size_t dots = dotCount(componentBegin, componentEnd);
        if (dots == 3)
            return WideString();
        if (dots == 2) {
            ++pending;
        } else if (dots == 1) {
            // "." names the directory itself.
        } else if (pending > 0) {
            --pending;
            if (first)
                climbed = true;
        } else {
            *--out = u'/';
            const std::size_t n = static_cast<std::size_t>(componentEnd - componentBegin);
            out -= n;
            std::memcpy(out, componentBegin, n * sizeof(char16_t));
        }

        if (first)
            break;
        componentEnd = componentBegin - 1; // the "/" before this component
    }

    if (climbed)
        return WideString();
    // out ends with "/"; when that separator was only added for the walk,
    // parent drops it (and any run of separators before it).
    const char16_t* resultEnd = separatorAdded ? parentEnd(out, buffer.end()) : buffer.end();
    return WideString(out, resultEnd);
}

WideString Path::currentDirectory() {
    // A directory that is gone or whose name does not fit the buffer makes
    // getcwd fail; that is raised with its error number rather than answered
    // with an empty or unterminated text.
    char buffer[kCurrentDirectoryBytes];
    if (sys::getcwd(buffer, sizeof buffer) == nullptr)
        exception::raise(PosixError(), kSource, kCurrentDirectoryLine);
    return WideString(static_cast<const char*>(buffer));
}

WideString Path::makeAbsolute(const WideString& path) {
    if (path == WideString(u"."))
        return currentDirectory();
    return join(currentDirectory(), path);
}

void Path::separator(char16_t& c) {
    c = u'/';
}

std::uint32_t Path::textLength(const char* text) {
    return static_cast<std::uint32_t>(std::strlen(text));
}

std::uint32_t Path::textLength(const char16_t* text) {
    const char16_t* p = text;
    while (*p != 0)
        ++p;
    return static_cast<std::uint32_t>(p - text);
}

void Path::copyText(char* destination, const char* source) {
    std::strcpy(destination, source);
}

void Path::copyText(char16_t* destination, const char16_t* source) {
    while ((*destination++ = *source++) != 0) {
    }
}

bool Path::isLetter(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

bool Path::isLetter(char16_t c) {
    // isalpha is defined for byte values only; a wider unit is no letter
    // it could classify.
    return c <= 0xFF && std::isalpha(static_cast<int>(c)) != 0;
}

} // namespace osdep
} // namespace tov
} // namespace ka
