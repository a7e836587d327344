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
#include <optional>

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

int statPath(const char* name, struct stat* info) {
    return sys::stat(name, info);
}

/// stat of a path: 0 with the type bits in type, or stat's error number.
int statType(const AnsiString& name, unsigned& type) {
    struct stat info;
    if (statPath(name.c_str(), &info) != 0) {
        return errno;
    }
    type = static_cast<unsigned>(info.st_mode) & kTypeMask;
    return 0;
}

/// The file type bits that stat reports for a path, or 0 when stat fails.
unsigned fileType(const AnsiString& name) {
    unsigned type = 0;
    return statType(name, type) == 0 ? type : 0;
}

/// Whether stat's error number says that nothing is there.
bool isAbsence(int error) {
    return error == ENOENT || error == ENOTDIR;
}

/// The name of what is left at name, told in an exception's message.
AnsiString leftAt(const char* what, const AnsiString& name) {
    AnsiString message(what);
    message.append(" is left at ");
    message.append(name);
    return message;
}

/// A PosixError with the given error number, its text followed by a note.
PosixError posixError(int error, const AnsiString& note) {
    AnsiString message(std::strerror(error));
    message.append("; ");
    message.append(note);
    return PosixError(message, error);
}

/// The kth name beside name for a file of an operation's own: name.~k; in
/// the short form name with its last characters made ".~k", no longer than
/// name itself, for a name at the file system's limit. The short form is
/// empty when the last component is shorter than ".~k".
AnsiString numbered(const AnsiString& name, unsigned long k, bool shortForm) {
    char suffix[26];
    std::snprintf(suffix, sizeof suffix, ".~%lu", k);
    if (!shortForm) {
        AnsiString result(name);
        result.append(suffix);
        return result;
    }
    const AnsiString::size_type n = name.length();
    const AnsiString::size_type slash = name.rfind('/');
    const AnsiString::size_type component = slash == AnsiString::npos ? 0 : slash + 1;
    const AnsiString::size_type suffixLength = std::strlen(suffix);
    if (n - component < suffixLength) {
        return AnsiString();
    }
    AnsiString result = name.substr(0, n - suffixLength);
    result.append(suffix);
    return result;
}

/// Takes the first free name beside to (see numbered) with take(name), which
/// answers 0 when it took the name, else the error number why not: EEXIST
/// passes on to the next number, however many are taken; ENAMETOOLONG turns
/// to the short form for the rest of the search, which skips the one name
/// equal to to; any other error ends the search and is returned. Where no
/// short form can be made, the last error stands. name is the last name
/// tried.
template <class Take>
int takeFreeName(const AnsiString& to, AnsiString& name, Take take) {
    bool shortForm = false;
    int error = 0;
    for (unsigned long k = 1;; ++k) {
        AnsiString candidate = numbered(to, k, shortForm);
        if (candidate.empty()) {
            return error; // only the short form is ever empty, after a refusal
        }
        if (shortForm && std::strcmp(candidate.c_str(), to.c_str()) == 0) {
            continue;
        }
        name = candidate;
        error = take(name);
        if (error == 0) {
            return 0;
        }
        if (error == ENAMETOOLONG && !shortForm) {
            shortForm = true;
            --k; // the same number, in the short form
            continue;
        }
        if (error != EEXIST || k == static_cast<unsigned long>(-1)) {
            return error;
        }
    }
}

/// Removes name; the error number of a failure is returned, errno is kept.
int removeQuietly(const AnsiString& name) {
    const int saved = errno;
    const int error = sys::unlink(name.c_str()) == 0 ? 0 : errno;
    errno = saved;
    return error;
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
    // The keys are made from paths cut at their first 0, so strcmp sees all
    // of them.
    const AnsiString keyA = volumeKey(a);
    const AnsiString keyB = volumeKey(b);
    return std::strcmp(keyA.c_str(), keyB.c_str()) == 0;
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

/// Replaces the existing regular file to by from where rename refuses an
/// existing destination. The destination is moved aside under the first
/// free name beside it (takeFreeName), the source moved in, and only then
/// the old destination removed; when the source cannot move, the
/// destination is put back. A directory does not replace a file: it is
/// refused with ENOTDIR before anything moves, as POSIX rename refuses it.
/// Returns the empty string, or the aside name when the move succeeded but
/// the old destination could not be removed from there. A failure raises
/// PosixError with the failing call's error number (line 766, or 709 when
/// the destination could not be moved aside); when the put-back fails too,
/// its message names the aside file, which then holds the old destination.
AnsiString replaceFile(const AnsiString& from, const AnsiString& to) {
    struct stat info;
    if (statPath(from.c_str(), &info) != 0) {
        raiseAt(PosixError(), 766); // nothing to move: the destination stays
    }
    if ((static_cast<unsigned>(info.st_mode) & kTypeMask) == kTypeDirectory) {
        errno = ENOTDIR;
        raiseAt(PosixError(), 766);
    }
    AnsiString aside;
    const int asideError = takeFreeName(to, aside, [&to](const AnsiString& name) {
        return sys::rename(to.c_str(), name.c_str()) == 0 ? 0 : errno;
    });
    if (asideError != 0) {
        errno = asideError;
        raiseAt(PosixError(), 709); // the destination could not be moved aside
    }
    if (sys::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        if (sys::rename(aside.c_str(), to.c_str()) != 0) {
            raiseAt(posixError(error, leftAt("the replaced file", aside)), 766);
        }
        errno = error;
        raiseAt(PosixError(), 766);
    }
    if (removeQuietly(aside) != 0) {
        return aside; // moved; the old destination is left aside
    }
    return AnsiString();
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

namespace {

/// Raises what a failed mkdir of text means, from its error number.
[[noreturn]] void raiseMakeDirFailure(const char16_t* text, int error) {
    errno = error;
    if (error == EEXIST) {
        raiseAt(exception::ObjectAlreadyExists(), 421);
    }
    if (error == ENOENT) {
        raiseAt(exception::AccessDenied(WideString(text)), 423);
    }
    if (error == ENOTDIR) {
        // A file stands where a directory on the way should be.
        raiseAt(exception::ObjectAlreadyExists(), 427);
    }
    if (error == EACCES || error == EPERM || error == EROFS) {
        raiseAt(exception::AccessDenied(WideString(text)), 425);
    }
    raiseAt(PosixError(), 427); // an error of the device, not of the name
}

/// Whether candidate names the same directory as previous: the same text
/// followed by separators only.
bool sameDirectory(const WideString& candidate, const WideString& previous) {
    if (previous.empty() || candidate.length() < previous.length() ||
        candidate.substr(0, previous.length()) != previous) {
        return false;
    }
    for (WideString::size_type i = previous.length(); i < candidate.length(); ++i) {
        if (candidate[i] != u'/') {
            return false;
        }
    }
    return true;
}

} // namespace

void Path::createDirectory(const char16_t* text) {
    if (makeDir(text) != 0) {
        raiseMakeDirFailure(text, errno);
    }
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
    //
    // A candidate is known to be a directory when stat says so, when mkdir
    // made it, or when mkdir of a deeper candidate made that one or found
    // it there: a path resolves only through directories. A candidate that
    // mkdir finds there while stat cannot tell what it is stays in doubt
    // until a deeper candidate settles it; the doubt that is left at the end
    // raises the stat's error. A candidate that differs from the one before
    // only by separators names that same directory.
    const WideString::size_type n = cut.length();
    WideString known;   // the last candidate known to be a directory
    WideString doubted; // a candidate in doubt, or empty
    int doubtError = 0; // why stat could not tell
    for (WideString::size_type i = cut.find(u'/') + 1; i <= n; ++i) {
        if (i < n && cut[i] != u'/') {
            continue;
        }
        const WideString candidate = cut.substr(0, i);
        if (sameDirectory(candidate, known)) {
            continue;
        }
        const bool deeper = !doubted.empty() && !sameDirectory(candidate, doubted);
        unsigned type = 0;
        int statError = statType(AnsiString(candidate), type);
        if (statError == 0 && type == kTypeDirectory) {
            known = candidate;
            doubted = WideString();
            continue;
        }
        if (makeDir(candidate.c_str()) == 0) {
            known = candidate;
            doubted = WideString();
            continue;
        }
        const int error = errno;
        if (error != EEXIST) {
            raiseMakeDirFailure(candidate.c_str(), error);
        }
        if (deeper) {
            doubted = WideString(); // the path to this candidate resolved
        }
        // Something is there: a directory made meanwhile, or one whose stat
        // failed above. Only something else in the way is a failure.
        statError = statType(AnsiString(candidate), type);
        if (statError == 0 && type == kTypeDirectory) {
            known = candidate;
            doubted = WideString();
            continue;
        }
        if (statError == 0 || isAbsence(statError)) {
            raiseMakeDirFailure(candidate.c_str(), EEXIST);
        }
        if (doubted.empty()) {
            doubted = candidate;
            doubtError = statError;
        }
    }
    if (!doubted.empty()) {
        // mkdir found something at the last candidate, and stat cannot tell
        // whether it is a directory.
        errno = doubtError;
        raiseAt(PosixError(), 429);
    }
}

void Path::removeDirectory(const char16_t* text) {
    unsigned type = 0;
    const int error =
        text != nullptr && isAbsolute(text) ? statType(AnsiString(text), type) : ENOENT;
    if (error != 0 && !isAbsence(error)) {
        // The stat failed otherwise than for absence: that says nothing of
        // whether a directory is there.
        errno = error;
        raiseAt(PosixError(), 439);
    }
    if (error != 0 || type != kTypeDirectory) {
        exception::raise(exception::NonexistentException());
    }
    if (removeDir(text) != 0) {
        const int error = errno;
        if (error == EIO || error == EINTR || error == ENOSPC || error == ENOMEM) {
            raiseAt(PosixError(), 441); // an error of the device, not of the directory
        }
        raiseAt(exception::AccessDenied(WideString(text)), 441);
    }
}

void Path::removeFile(const WideString& path) {
    if (!isAbsolute(path)) {
        raiseAt(exception::InvalidArgument(), 702);
    }
    const AnsiString name(path);
    if (sys::unlink(name.c_str()) != 0) {
        raiseAt(PosixError(), 709);
    }
}

namespace {

/// Copies every byte of in to out in blocks of kCopyBlock through one stack
/// buffer. FileReadFailed or FileWriteFailed, with errno left as the failing
/// call set it (unchanged for a short write, which sets none).
void copyBytes(BinaryFile& in, BinaryFile& out) {
    unsigned char buffer[kCopyBlock];
    std::int32_t count;
    while ((count = in.read(buffer, kCopyBlock)) > 0) {
        if (out.write(buffer, static_cast<std::uint32_t>(count)) != count) {
            raiseAt(exception::FileWriteFailed(), 740);
        }
    }
    if (count < 0) {
        raiseAt(exception::FileReadFailed(), 743);
    }
}

/// Opens the first free name beside to (takeFreeName), created empty for
/// reading and writing. PosixError (osdep/BinaryFile line 105) when one
/// cannot be made.
AnsiString openFreeName(const AnsiString& to, std::optional<BinaryFile>& file) {
    std::optional<PosixError> refusal;
    AnsiString name;
    const int error = takeFreeName(to, name, [&file, &refusal](const AnsiString& candidate) {
        try {
            file.emplace(WideString(candidate.c_str()),
                         BinaryFile::ReadWrite | BinaryFile::Create | BinaryFile::Exclusive);
            return 0;
        } catch (const PosixError& e) {
            refusal = e;
            return static_cast<int>(e.whatcode());
        }
    });
    if (error != 0) {
        throw PosixError(*refusal); // the last open's refusal, as it was raised
    }
    return name;
}

} // namespace

WideString Path::copyFile(const WideString& source, const WideString& destination, bool overwrite) {
    if (!isAbsolute(source) || !isAbsolute(destination)) {
        raiseAt(exception::InvalidArgument(), 721);
    }
    const AnsiString from = callPath(source);
    const AnsiString to = callPath(destination);
    BinaryFile in(source, BinaryFile::Read);
    unsigned type = 0;
    const int destinationError = statType(to, type);
    if (destinationError != 0 && !isAbsence(destinationError)) {
        errno = destinationError;
        raiseAt(PosixError(), 728); // what the destination is cannot be told
    }
    const bool present = destinationError == 0;
    if (present && type == kTypeRegular && !overwrite) {
        raiseAt(exception::FileAlreadyExists(), 726);
    }
    // Opening the source itself as the destination would truncate it
    // before a byte is read.
    if (present && sameFile(from, to)) {
        raiseAt(exception::InvalidArgument(), 721);
    }
    if (present && type != kTypeRegular) {
        // A device, a pipe or a directory: written in place (or refused by
        // the open), as the operating system decides.
        std::uint32_t mode = BinaryFile::ReadWrite | BinaryFile::Create;
        if (overwrite) {
            mode |= BinaryFile::Truncate;
        }
        BinaryFile out(destination, mode);
        copyBytes(in, out);
        out.close(); // a write error reported only now is a failure too
        return WideString();
    }

    // The copy is made under a free name beside the destination and takes
    // the destination's name only once it is complete: a failure leaves the
    // destination as it was (or absent), never part written.
    std::optional<BinaryFile> out;
    const AnsiString partial = openFreeName(to, out);
    try {
        copyBytes(in, *out);
        // An old destination is given up only for a copy that is on the
        // medium: otherwise a crash after the rename could leave neither.
        // Where nothing was there, nothing is lost, and the sync is spared.
        if (present) {
            out->sync();
        }
        // A write error that shows only at close (NFS, quotas) means the
        // copy is not complete: it must not take the destination's name.
        out->close();
    } catch (const exception::Exception& e) {
        out.reset();
        const int error = removeQuietly(partial);
        if (error != 0) {
            AnsiString note(e.what());
            note.append("; ");
            note.append(leftAt("the partial copy", partial));
            raiseAt(posixError(error, note), 747);
        }
        throw;
    }
    out.reset();
    AnsiString left;
    if (!kRenameReplaces && present) {
        try {
            left = replaceFile(partial, to);
        } catch (const PosixError& e) {
            const int error = removeQuietly(partial);
            if (error != 0) {
                AnsiString note(e.what());
                note.append("; ");
                note.append(leftAt("the copy", partial));
                raiseAt(posixError(e.whatcode(), note), 745);
            }
            throw;
        }
    } else if (sys::rename(partial.c_str(), to.c_str()) != 0) {
        const int renameError = errno;
        const int error = removeQuietly(partial);
        errno = renameError;
        if (error != 0) {
            raiseAt(posixError(renameError, leftAt("the copy", partial)), 745);
        }
        raiseAt(PosixError(), 745);
    }
    return WideString(left.c_str());
}

WideString Path::moveFile(const WideString& source, const WideString& destination) {
    if (!isAbsolute(source) || !isAbsolute(destination)) {
        raiseAt(exception::InvalidArgument(), 752);
    }
    // The paths as the file calls see them, so that the test for one file
    // under two spellings and the name the destination is moved aside to
    // are about what the calls will really do.
    const AnsiString from = callPath(source);
    const AnsiString to = callPath(destination);
    if (!kRenameReplaces) {
        unsigned type = 0;
        const int error = statType(to, type);
        if (error != 0 && !isAbsence(error)) {
            errno = error;
            raiseAt(PosixError(), 766); // whether to replace cannot be told
        }
        if (error == 0 && type == kTypeRegular) {
            if (sameFile(from, to)) {
                // One file under two spellings: the rename changes at most
                // the spelling, and the file answers to the destination's
                // name either way, so its result decides nothing.
                sys::rename(from.c_str(), to.c_str());
                return WideString();
            }
            return WideString(replaceFile(from, to).c_str());
        }
    }
    if (sys::rename(from.c_str(), to.c_str()) != 0) {
        raiseAt(PosixError(), 766);
    }
    return WideString();
}

WideString Path::changeDirectory(const WideString& path) {
    WideString previous = currentDirectory();
    const WideString target = isAbsolute(path) ? path : join(previous, path);
    const AnsiString name(target);
    unsigned type = 0;
    const int error = isAbsolute(target) ? statType(name, type) : ENOENT;
    if (error != 0 || type != kTypeDirectory) {
        // Not a directory: fail as chdir would for a missing one, untried;
        // a stat that failed otherwise tells its own error.
        errno = error != 0 && !isAbsence(error) ? error : ENOENT;
        raiseAt(PosixError(), 213);
    }
    if (sys::chdir(name.c_str()) != 0) {
        raiseAt(PosixError(), 213);
    }
    return previous;
}

int Path::makeDir(const char* text) {
#if KA_TOV_TARGET_BRANCHES
    return sys::mkdir(text);
#else
    return sys::mkdir(text, kDirectoryPermissions);
#endif
}

int Path::makeDir(const char16_t* text) {
    return callWithNarrowPath(text, static_cast<int (*)(const char*)>(&Path::makeDir));
}

int Path::removeDir(const char* text) {
    return sys::rmdir(text);
}

int Path::removeDir(const char16_t* text) {
    return callWithNarrowPath(text, static_cast<int (*)(const char*)>(&Path::removeDir));
}

} // namespace osdep
} // namespace tov
} // namespace ka
