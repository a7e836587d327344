//===- osdep/path.h - Path arithmetic and file-system operations -*- C++ -*-===//
//
// Static operations on paths in the target's syntax: "/" is the only
// separator, a device name ends in ":" (C:/dir, host:/dir), and a path is
// absolute when it starts with "/" or its device name is followed by "/".
// Empty components ("//") are kept; the backslash has no meaning.
//
// Path arithmetic is implemented in path.cpp, the operations that touch the
// file system in pathFileSystem.cpp.
//===----------------------------------------------------------------------===//
#ifndef KA_TOV_OSDEP_PATH_H
#define KA_TOV_OSDEP_PATH_H

#include "StringBase.h"

#include <cstdint>

namespace ka {
namespace tov {
namespace osdep {

class Path {
public:
    Path() = delete;

    // --- Path arithmetic ---------------------------------------------------

    /// The first ":" decides: absolute when "/" follows it; without ":",
    /// absolute when the path starts with "/".
    ///   /c/x, C:/x, host:/x, :/x  => true
    ///   C:x, x/y, "", /a:b/c      => false
    static bool isAbsolute(const char16_t* text);
    static bool isAbsolute(const char* text);
    static bool isAbsolute(const WideString& path);

    /// right when right is absolute or left is empty, else left "/" right
    /// with exactly one separator added when left lacks a trailing one.
    ///   /c/tmp + x    => /c/tmp/x        /c/tmp + /d/y => /d/y
    ///   "" + x        => x               /c/tmp + ""   => /c/tmp/
    static WideString join(const WideString& left, const WideString& right);
    static AnsiString join(const AnsiString& left, const AnsiString& right);

    /// Appends "/" unless the path ends with one; InvalidArgument when empty.
    static void appendSeparator(WideString& path);

    /// Text after the last "/":  /a/b.out => b.out,  b.out => b.out,  /a/ => ""
    static WideString lastComponent(const WideString& path);

    /// Path without its last component and the separators before it:
    ///   /a/b => /a   /a => /   / => /   a => ""   a/b/ => a/b   C:/a => C:
    static WideString parent(const WideString& path);

    /// Resolves "." and ".."; "" when the path is relative, holds "...", or
    /// climbs above its first component.
    ///   /a/b/../c => /a/c    /a/./b/ => /a/b/    /a/.. => /    /.. => ""
    static WideString normalize(const WideString& path);

    /// The operating system's current directory. PosixError (with getcwd's
    /// error number) when it cannot be reported, e.g. it was removed or its
    /// name does not fit 1024 bytes.
    static WideString currentDirectory();

    /// "." => current directory; otherwise join(current directory, path).
    static WideString makeAbsolute(const WideString& path);

    static void separator(char16_t& c);
    static std::uint32_t textLength(const char* text);
    static std::uint32_t textLength(const char16_t* text);
    static void copyText(char* destination, const char* source);
    static void copyText(char16_t* destination, const char16_t* source);
    static bool isLetter(char c);
    static bool isLetter(char16_t c);

    // --- File-system operations -------------------------------------------

    /// True when the path is absolute and names a directory; never raises.
    static bool isDirectory(const char16_t* text);
    /// True when the path names a regular file; InvalidArgument when relative.
    static bool isFile(const WideString& path);
    /// One level of mkdir; ObjectAlreadyExists or AccessDenied on failure.
    static void createDirectory(const char16_t* text);
    /// Creates every directory up to the last "/" of the path.
    static void createDirectories(const char16_t* text);
    /// NonexistentException when not a directory; AccessDenied when rmdir fails.
    static void removeDirectory(const char16_t* text);
    static void removeFile(const WideString& path);
    /// Copies in 4096-byte blocks through one stack buffer. A destination
    /// that is the source itself (the same inode on a host; the same path,
    /// normalized and ignoring letter case, on the target) is refused with
    /// InvalidArgument before anything is opened for writing.
    static WideString copyFile(const WideString& source, const WideString& destination,
                               bool overwrite);
    /// Renames, replacing an existing file. Neither file is lost when the
    /// move fails; a move onto the same file changes at most its spelling.
    static WideString moveFile(const WideString& source, const WideString& destination);
    /// Changes the current directory; returns the one before the change.
    static WideString changeDirectory(const WideString& path);
    /// The raw mkdir / rmdir result (0 for success); errno is left to the caller.
    static int makeDir(const char* text);
    static int makeDir(const char16_t* text);
    static int removeDir(const char* text);
    static int removeDir(const char16_t* text);
};

} // namespace osdep
} // namespace tov
} // namespace ka

#endif // KA_TOV_OSDEP_PATH_H
