//===- osdep/pathFileSystem.cpp - Path operations on the file system ------===//
//
// The Path operations that touch the file system: type tests, creating and
// removing directories, removing, copying and moving files, and changing the
// current directory. Every path goes to the operating system as 8-bit text
// (units above 0xFF become "?"); failures become the library's exceptions,
// each recorded with its fixed line of this source.
//===----------------------------------------------------------------------===//
#include "osdep/path.h"

#include "Exception.h"
#include "osdep/BinaryFile.h"
#include "osdep/FileCalls.h"
#include "osdep/OSException.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ka {
namespace tov {
namespace osdep {

namespace {

const char* const kSource = "osdep/path";

const unsigned kTypeMask = 0xF000;
const unsigned kTypeDirectory = 0x4000;
const unsigned kTypeRegular = 0x8000;

#if !KA_TOV_TARGET_BRANCHES
/// Permission bits of a directory made by makeDir; the umask applies. The
/// target's mkdir takes the path alone.
const mode_t kDirectoryPermissions = 0777;
#endif

/// Calls the 8-bit form of a directory call with the converted path. The
/// call's error number is kept across the release of the converted text.
int callWithNarrowPath(const char16_t* text, int (*call)(const char*)) {
    int result;
    int error;
    {
        const AnsiString name(text);
        result = call(name.c_str());
        error = errno;
    }
    errno = error;
    return result;
}

/// Size of the one stack buffer copyFile moves data through.
const std::uint32_t kCopyBlock = 4096;

/// Whether rename replaces an existing destination in one step (POSIX).
/// Where it refuses one, moveFile moves the destination aside first.
constexpr bool kRenameReplaces = !KA_TOV_TARGET_BRANCHES;

template <class E>
[[noreturn]] void raiseAt(E e, std::int32_t line) {
    exception::raise(e, kSource, line);
}

/// stat of the file calls in use. The parentheses keep argument-dependent
/// lookup out, which would add the host's stat beside the target's.
int statPath(const char* name, struct stat* info) {
    return (stat)(name, info);
}

/// The file type bits that stat reports for a path, or 0 when stat fails.
unsigned fileType(const AnsiString& name) {
    struct stat info;
    if (statPath(name.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<unsigned>(info.st_mode) & kTypeMask;
}

/// The 8-bit path the file calls receive for a wide path: units above 0xFF
/// are "?" (the conversion), and the text ends at its first 0, where every
/// call stops reading it.
AnsiString callPath(const WideString& path) {
    const AnsiString converted(path);
    return AnsiString(converted.c_str());
}

#if KA_TOV_TARGET_BRANCHES
char foldAToZ(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// An absolute 8-bit path as the volume resolves it: the device name (the
/// text before the first "/") as the root, runs of "/" read as one, "."
/// skipped, ".." dropping the component before it and staying at the root
/// above it, no trailing "/", and a-z folded to A-Z because the volume
/// ignores their case (only theirs).
AnsiString volumeKey(const AnsiString& name) {
    const char* p = name.c_str();
    AnsiString key;
    while (*p != '\0' && *p != '/') {
        key.append(foldAToZ(*p++));
    }
    const AnsiString::size_type rootLength = key.length();
    while (*p != '\0') {
        while (*p == '/') {
            ++p;
        }
        const char* begin = p;
        while (*p != '\0' && *p != '/') {
            ++p;
        }
        const std::size_t n = static_cast<std::size_t>(p - begin);
        if (n == 0 || (n == 1 && begin[0] == '.')) {
            continue;
        }
        if (n == 2 && begin[0] == '.' && begin[1] == '.') {
            AnsiString::size_type cut = key.length();
            while (cut > rootLength && key[cut - 1] != '/') {
                --cut;
            }
            if (cut > rootLength) {
                --cut; // the "/" before the dropped component
            }
            key = key.substr(0, cut);
            continue;
        }
        key.append('/');
        for (const char* q = begin; q != p; ++q) {
            key.append(foldAToZ(*q));
        }
    }
    return key;
}

/// True when both 8-bit paths, as the file calls receive them, name the
/// same file. The target's volumes need not give files unique serial
/// numbers, so the paths are compared as the volume resolves them.
bool sameFile(const AnsiString& a, const AnsiString& b) {
    const AnsiString keyA = volumeKey(a);
    const AnsiString keyB = volumeKey(b);
    return keyA.length() == keyB.length() &&
           std::memcmp(keyA.c_str(), keyB.c_str(), keyA.length()) == 0;
}
#else
/// True when both 8-bit paths name the same existing file (device and
/// inode).
bool sameFile(const AnsiString& a, const AnsiString& b) {
    struct stat infoA;
    struct stat infoB;
    if (statPath(a.c_str(), &infoA) != 0 || statPath(b.c_str(), &infoB) != 0) {
        return false;
    }
    return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
}
#endif

/// Replaces the existing file to by from where rename refuses an existing
/// destination. The destination is moved aside under a free name, the
/// source moved in, and only then the old destination removed; when the
/// source cannot move, the destination is put back. Neither file is lost.
void replaceFile(const AnsiString& from, const AnsiString& to) {
    struct stat info;
    if (statPath(from.c_str(), &info) != 0) {
        raiseAt(PosixError(), 766); // nothing to move: the destination stays
    }
    AnsiString aside;
    for (unsigned k = 1;; ++k) {
        aside = to;
        aside.append(".~");
        char digits[12];
        std::snprintf(digits, sizeof digits, "%u", k);
        aside.append(digits);
        if (rename(to.c_str(), aside.c_str()) == 0) {
            break;
        }
        if (errno != EEXIST || k == 100) {
            raiseAt(PosixError(), 709); // the destination could not be removed
        }
    }
    if (rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        rename(aside.c_str(), to.c_str());
        errno = error;
        raiseAt(PosixError(), 766);
    }
    if (unlink(aside.c_str()) != 0) {
        raiseAt(PosixError(), 709); // moved, but the old destination is left aside
    }
}

} // namespace

bool Path::isDirectory(const char16_t* text) {
    if (text == nullptr || !isAbsolute(text)) {
        return false;
    }
    return fileType(AnsiString(text)) == kTypeDirectory;
}

bool Path::isFile(const WideString& path) {
    if (!isAbsolute(path)) {
        raiseAt(exception::InvalidArgument(), 653);
    }
    return fileType(AnsiString(path)) == kTypeRegular;
}

void Path::createDirectory(const char16_t* text) {
    if (makeDir(text) == 0) {
        return;
    }
    const int error = errno;
    if (error == EEXIST) {
        raiseAt(exception::ObjectAlreadyExists(), 421);
    }
    if (error == ENOENT) {
        raiseAt(exception::AccessDenied(WideString(text)), 423);
    }
    raiseAt(exception::ObjectAlreadyExists(), 427);
}

void Path::createDirectories(const char16_t* text) {
    if (text == nullptr) {
        raiseAt(exception::InvalidArgument(), 513);
    }
    if (!isAbsolute(text)) {
        raiseAt(exception::InvalidArgument(), 510);
    }
    // Keep the text up to and including its last "/": what follows is a
    // file name and is not created.
    WideString cut(text);
    const WideString::size_type last = cut.rfind(u'/');
    cut = last == WideString::npos ? WideString() : cut.substr(0, last + 1);
    if (cut.empty()) {
        raiseAt(exception::InvalidArgument(), 537);
    }
    // Each separator after the first ends a candidate (the text before it);
    // the last candidate is the whole cut text with its final "/". The root
    // or device prefix before the first separator is never one.
    const WideString::size_type n = cut.length();
    for (WideString::size_type i = cut.find(u'/') + 1; i <= n; ++i) {
        if (i < n && cut[i] != u'/') {
            continue;
        }
        const WideString candidate = cut.substr(0, i);
        if (!isDirectory(candidate.c_str())) {
            createDirectory(candidate.c_str());
        }
    }
}

void Path::removeDirectory(const char16_t* text) {
    if (!isDirectory(text)) {
        exception::raise(exception::NonexistentException());
    }
    if (removeDir(text) != 0) {
        raiseAt(exception::AccessDenied(WideString(text)), 441);
    }
}

void Path::removeFile(const WideString& path) {
    if (!isAbsolute(path)) {
        raiseAt(exception::InvalidArgument(), 702);
    }
    const AnsiString name(path);
    if (unlink(name.c_str()) != 0) {
        raiseAt(PosixError(), 709);
    }
}

void Path::copyFile(const WideString& source, const WideString& destination, bool overwrite) {
    if (!isAbsolute(source) || !isAbsolute(destination)) {
        raiseAt(exception::InvalidArgument(), 721);
    }
    BinaryFile in(source, BinaryFile::Read);
    std::uint32_t mode = BinaryFile::ReadWrite | BinaryFile::Create;
    if (isFile(destination) && !overwrite) {
        raiseAt(exception::FileAlreadyExists(), 726);
    }
    // Opening the source itself as the destination would truncate it
    // before a byte is read.
    if (sameFile(callPath(source), callPath(destination))) {
        raiseAt(exception::InvalidArgument(), 721);
    }
    if (overwrite) {
        mode |= BinaryFile::Truncate;
    }
    BinaryFile out(destination, mode);

    unsigned char buffer[kCopyBlock];
    std::int32_t count;
    while ((count = in.read(buffer, kCopyBlock)) > 0) {
        if (out.write(buffer, static_cast<std::uint32_t>(count)) != count) {
            raiseAt(exception::FileWriteFailed(), 740);
        }
    }
    if (count == -1) {
        raiseAt(exception::FileReadFailed(), 743);
    }
}

void Path::moveFile(const WideString& source, const WideString& destination) {
    if (!isAbsolute(source) || !isAbsolute(destination)) {
        raiseAt(exception::InvalidArgument(), 752);
    }
    // The paths as the file calls see them, so that the test for one file
    // under two spellings and the name the destination is moved aside to
    // are about what the calls will really do.
    const AnsiString from = callPath(source);
    const AnsiString to = callPath(destination);
    if (!kRenameReplaces && isFile(destination)) {
        if (sameFile(from, to)) {
            // One file under two spellings: the rename changes at most the
            // spelling, and the file answers to the destination's name
            // either way, so its result decides nothing.
            rename(from.c_str(), to.c_str());
            return;
        }
        replaceFile(from, to);
        return;
    }
    if (rename(from.c_str(), to.c_str()) != 0) {
        raiseAt(PosixError(), 766);
    }
}

WideString Path::changeDirectory(const WideString& path) {
    WideString previous = currentDirectory();
    const WideString target = isAbsolute(path) ? path : join(previous, path);
    if (!isDirectory(target.c_str())) {
        // Not a directory: fail as chdir would for a missing one, untried.
        errno = ENOENT;
        raiseAt(PosixError(), 213);
    }
    const AnsiString name(target);
    if (chdir(name.c_str()) != 0) {
        raiseAt(PosixError(), 213);
    }
    return previous;
}

int Path::makeDir(const char* text) {
#if KA_TOV_TARGET_BRANCHES
    return mkdir(text);
#else
    return mkdir(text, kDirectoryPermissions);
#endif
}

int Path::makeDir(const char16_t* text) {
    return callWithNarrowPath(text, static_cast<int (*)(const char*)>(&Path::makeDir));
}

int Path::removeDir(const char* text) {
    return rmdir(text);
}

int Path::removeDir(const char16_t* text) {
    return callWithNarrowPath(text, static_cast<int (*)(const char*)>(&Path::removeDir));
}

} // namespace osdep
} // namespace tov
} // namespace ka
