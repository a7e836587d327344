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
    //
    // What a caller finds after a failure. Every path reaches the file calls
    // as 8-bit text cut at its first 0 (units above 0xFF become "?"). Each
    // exception is raised after the call that failed, and a PosixError
    // carries that call's error number (whatcode()); FileReadFailed and
    // FileWriteFailed leave it in errno (none for a short write). A signal
    // that interrupts open, read, write, ftruncate or a flush (EINTR) makes
    // the call again, up to BinaryFile::InterruptedRetries times in a row;
    // any other call that fails with EINTR is reported, and so is one
    // interrupted more often than that. Where a file is left under a name of
    // the operation's own, the exception's message or the result names it
    // ("... is left at <name>"). That name is the destination's with ".~N"
    // added (the first free N), or, where the file system takes no name that
    // long, with ".~N" in the place of its last characters.

    /// True when the path is absolute and names a directory; never raises.
    static bool isDirectory(const char16_t* text);
    /// True when the path names a regular file; InvalidArgument when relative.
    static bool isFile(const WideString& path);
    /// One level of mkdir. Nothing is made on failure:
    ///   EEXIST              => ObjectAlreadyExists (421)
    ///   ENOENT              => AccessDenied with the path (423)
    ///   ENOTDIR             => ObjectAlreadyExists (427): a file is in the way
    ///   EACCES, EPERM, EROFS => AccessDenied with the path (425)
    ///   any other error     => PosixError with it (427)
    static void createDirectory(const char16_t* text);
    /// Creates every directory up to the last "/" of the path; what mkdir
    /// finds already made as a directory counts as made. A failure raises
    /// what createDirectory raises and leaves the chain as far as it was
    /// made; called again, the operation makes the rest. A directory stat
    /// cannot tell about is known by what mkdir tells: one it made, and any
    /// on the way to a deeper one it made or found, is there. Only the last
    /// one, found by mkdir where stat fails, raises PosixError (429) with
    /// the stat's number: it may be a file.
    static void createDirectories(const char16_t* text);
    /// NonexistentException when nothing or no directory is there;
    /// PosixError (439) when the stat fails otherwise; AccessDenied (441)
    /// when rmdir refuses (not empty, no permission), PosixError (441) for a
    /// device error (EIO, EINTR, ENOSPC, ENOMEM). The directory stays on
    /// failure.
    static void removeDirectory(const char16_t* text);
    /// unlink; PosixError (709) on failure, the file staying.
    static void removeFile(const WideString& path);
    /// Copies the source's bytes in 4096-byte blocks through one stack
    /// buffer. A destination that is the source itself (the same inode on a
    /// host; on the target the same 8-bit path, resolved as the volume
    /// resolves it and ignoring the case of a-z) is refused with
    /// InvalidArgument (721) before anything is written.
    ///
    /// The copy is written to a new file beside the destination (named as
    /// above), which takes the destination's name only once it is complete:
    /// closed without error, and, where it replaces a file, synced to the
    /// medium first, so that a crash right after the rename cannot leave an
    /// incomplete copy in place of the old bytes (a copy onto no file is not
    /// synced: a crash can cost it, but nothing that was there). So a
    /// failure leaves the source as it was, and the destination as it was:
    /// its old bytes, or absent where it was absent; the partial copy is
    /// removed. Raises: FileReadFailed (743) and FileWriteFailed (740, also
    /// for a short write), PosixError from the sync (osdep/BinaryFile 177)
    /// and the close (osdep/BinaryFile 230) and from opening
    /// (osdep/BinaryFile 105), PosixError (728) when the destination's stat
    /// fails otherwise than for absence, PosixError (745) when the complete
    /// copy cannot take the destination's name. When the partial copy cannot
    /// be removed, PosixError (747, with the removal's number) names it.
    /// An existing destination
    /// that is not a regular file (a device, a pipe) is written in place as
    /// the operating system allows, its close checked as well: a failure
    /// there leaves what was written.
    /// The new file is made with the library's permission bits; those of an
    /// existing destination are not kept, and other links to it keep its
    /// old bytes.
    ///
    /// Returns the empty string, or, on the target where the old destination
    /// is moved aside to be replaced (see moveFile), the name it is left
    /// under when it could not be removed: the copy has succeeded.
    static WideString copyFile(const WideString& source, const WideString& destination,
                               bool overwrite);
    /// Renames, replacing an existing file; a move onto the same file (as
    /// the file calls see it) changes at most its spelling. Neither file is
    /// lost when the move fails: the source keeps its name and the
    /// destination its bytes. Raises PosixError (766) with the failing
    /// call's number. On the target, whose rename refuses an existing
    /// destination, the destination is first moved aside under a free name
    /// (named as above; PosixError 709 when it cannot be), the source moved
    /// in, then the aside file removed. A directory is refused there as
    /// POSIX rename refuses it (PosixError 766, ENOTDIR) before anything
    /// moves. When the source cannot move in, the destination is put back,
    /// and when that fails too, the exception's message names the aside
    /// file, which then holds the old destination.
    ///
    /// Returns the empty string, or the aside name when the move succeeded
    /// but the old destination could not be removed from there: the move is
    /// complete, and that file is the caller's to remove.
    static WideString moveFile(const WideString& source, const WideString& destination);
    /// Changes the current directory; returns the one before the change.
    /// PosixError (213), the current directory unchanged: ENOENT when the
    /// target is not a directory, else the failing stat's or chdir's number;
    /// getcwd's failure is PosixError (196).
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
