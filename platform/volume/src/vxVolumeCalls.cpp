//===- vxVolumeCalls.cpp - The process's file calls on the target's volume ===//
//
// The emulated target process makes its file calls on target paths as the
// target does, whoever makes them: a module directly, the C library (fopen),
// the C++ library (std::ifstream opens through fopen64, std::filesystem goes
// through stat, openat, mkdir, rename, ...). So the host loader defines the
// C library's calls that take a path. Each maps a path on the target's
// volume below the root (vxVolumePath.h) and passes the call on to the C
// library's own definition, found behind it in the process's lookup order.
// A program that links the loader has these definitions ahead of the C
// library's, so they serve every object in it, modules included. A path
// that is not on the volume goes on unchanged after a look at its first
// characters, so such a call is as cheap and as async-signal-safe as the C
// library's own. A mapping that fails (the host path would be too long)
// fails the call with ENAMETOOLONG: a target path never reaches the host.
//
// The C library's definitions are looked up when the loader starts. A call
// made before that, by a library that starts earlier, looks its definition
// up itself (dlsym, under the C library's loader lock): the only lock taken
// here, and only then.
//
// Under AddressSanitizer and ThreadSanitizer the runtime's definitions of
// these calls come first; they pass each call on to these, which pass it on
// to the C library.
//
// Calls whose path is a directory stream's or a descriptor's (fdopendir,
// fstat, the *at calls with a relative path) are the host's: the descriptor
// was opened on the mapped path. The answers of realpath and getcwd are host
// paths, which these calls take unchanged. fts_open, the exec family and
// the extended attribute calls are not mapped: the target has no processes
// of a module's own, no attributes, and modules walk their directories with
// opendir or the ftw family.
//===----------------------------------------------------------------------===//

// Declarations of the C library's calls under their plain names and types,
// which the definitions below must match: this build's file offset and time
// sizes do not apply here, and the large-file forms are defined under their
// own names.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#undef _FORTIFY_SOURCE
#ifndef _GNU_SOURCE
// Puts a definition of each path-taking file call in front of the C library's and forwards it with
// the path translated. A call enters at its exported function, which hands onPath a lambda holding
// the other arguments. onPath runs that lambda on the path as given, or has onTargetPath build the
// host path in a stack buffer first. The lambda then calls the matching next_ object, which finds
// the following definition with dlsym and caches it. One macro list creates these objects and
// drives their lookup at startup, so the list and the definitions must be kept in step.
#define _GNU_SOURCE 1
#endif
#ifndef _LARGEFILE64_SOURCE
// Makes the headers declare the names ending in 64 and their types, such as stat64 and off64_t.
// Without those declarations decltype(&::stat64) in the call list would not compile.
#define _LARGEFILE64_SOURCE 1
#endif

#include "vxVolumePath.h"

#include <vxHostSchedule.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <glob.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <type_traits>
#include <unistd.h>
#include <utime.h>

// Forms that the C library's headers declare only for fortified builds,
// for binaries built before the C library's stat functions, and for 32-bit
// builds with 64-bit times; the buffers' layouts do not matter here.
extern "C" {
// The forms ending in _2 have no mode parameter: fortified callers use them when no mode was
// passed, and the C library checks that the flags do not need one. Each is forwarded to its own
// next definition so that this check still runs.
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
// size is the room in resolved as the caller's compiler knew it, not a limit chosen by the caller.
char* __realpath_chk(const char* path, char* resolved, size_t size) __THROW;
// length is the number of bytes asked for and size the room in text. The C library compares the
// two, so both have to reach it in this order.
ssize_t __readlink_chk(const char* path, char* text, size_t length, size_t size) __THROW;
ssize_t __readlinkat_chk(int dirfd, const char* path, char* text, size_t length,
                         size_t size) __THROW;
// version tells the C library which layout of the stat structure the calling binary expects. info
// is untyped because it is handed through without being looked at here.
int __xstat(int version, const char* path, void* info) __THROW;
int __xstat64(int version, const char* path, void* info) __THROW;
int __lxstat(int version, const char* path, void* info) __THROW;
int __lxstat64(int version, const char* path, void* info) __THROW;
int __fxstatat(int version, int dirfd, const char* path, void* info, int flags) __THROW;
int __fxstatat64(int version, int dirfd, const char* path, void* info, int flags) __THROW;
#if __SIZEOF_POINTER__ == 4
int __stat64_time64(const char* path, void* info) __THROW;
int __lstat64_time64(const char* path, void* info) __THROW;
int __fstatat64_time64(int dirfd, const char* path, void* info, int flags) __THROW;
int __utime64(const char* path, const void* times) __THROW;
int __utimes64(const char* path, const void* times) __THROW;
int __lutimes64(const char* path, const void* times) __THROW;
int __utimensat64(int dirfd, const char* path, const void* times, int flags) __THROW;
int __futimesat64(int dirfd, const char* path, const void* times) __THROW;
// walk is a callback declared as a plain pointer, since its signature involves a stat structure
// that this file has no type for. It is never called here, just passed on.
int __ftw64_time64(const char* dir, void* walk, int descriptors);
int __nftw64_time64(const char* dir, void* walk, int descriptors, int flags);
int __glob64_time64(const char* pattern, int flags, int (*failed)(const char*, int),
                    void* matches) __THROWNL;
#endif
}

// Every call defined here, by name.
#define VX_VOLUME_CALLS_64_BIT_TIMES(X)                                                            \
    X(__stat64_time64)                                                                             \
    X(__lstat64_time64)                                                                            \
    X(__fstatat64_time64)                                                                          \
    X(__utime64)                                                                                   \
    X(__utimes64)                                                                                  \
    X(__lutimes64)                                                                                 \
    X(__utimensat64)                                                                               \
    X(__futimesat64)                                                                               \
    X(__ftw64_time64)                                                                              \
    X(__nftw64_time64)                                                                             \
    X(__glob64_time64)
#if __SIZEOF_POINTER__ == 4
// With 4-byte pointers these names join the main list. The condition is the same as the one around
// their declarations and definitions, so the three appear or vanish together.
#define VX_VOLUME_CALLS_32_BIT(X) VX_VOLUME_CALLS_64_BIT_TIMES(X)
#else
// Expands to nothing, so that no next_ object refers to a name left undeclared in this build.
#define VX_VOLUME_CALLS_32_BIT(X)
#endif
// To add a call, list it here and define it below. A definition without an entry fails to compile,
// for its next_ object does not exist. An entry without a definition compiles, but then the
// process's calls of that name are not mapped.
#define VX_VOLUME_CALLS(X)                                                                         \
    X(open)                                                                                        \
    X(open64)                                                                                      \
    X(openat)                                                                                      \
    X(openat64)                                                                                    \
    X(creat)                                                                                       \
    X(creat64)                                                                                     \
    X(__open_2)                                                                                    \
    X(__open64_2)                                                                                  \
    X(__openat_2)                                                                                  \
    X(__openat64_2)                                                                                \
    X(fopen)                                                                                       \
    X(fopen64)                                                                                     \
    X(freopen)                                                                                     \
    X(freopen64)                                                                                   \
    X(stat)                                                                                        \
    X(stat64)                                                                                      \
    X(lstat)                                                                                       \
    X(lstat64)                                                                                     \
    X(fstatat)                                                                                     \
    X(fstatat64)                                                                                   \
    X(statx)                                                                                       \
    X(__xstat)                                                                                     \
    X(__xstat64)                                                                                   \
    X(__lxstat)                                                                                    \
    X(__lxstat64)                                                                                  \
    X(__fxstatat)                                                                                  \
    X(__fxstatat64)                                                                                \
    X(statfs)                                                                                      \
    X(statfs64)                                                                                    \
    X(statvfs)                                                                                     \
    X(statvfs64)                                                                                   \
    X(pathconf)                                                                                    \
    X(access)                                                                                      \
    X(faccessat)                                                                                   \
    X(euidaccess)                                                                                  \
    X(eaccess)                                                                                     \
    X(mkdir)                                                                                       \
    X(mkdirat)                                                                                     \
    X(rmdir)                                                                                       \
    X(chdir)                                                                                       \
    X(unlink)                                                                                      \
    X(unlinkat)                                                                                    \
    X(remove)                                                                                      \
    X(rename)                                                                                      \
    X(renameat)                                                                                    \
    X(renameat2)                                                                                   \
    X(link)                                                                                        \
    X(linkat)                                                                                      \
    X(symlink)                                                                                     \
    X(symlinkat)                                                                                   \
    X(readlink)                                                                                    \
    X(readlinkat)                                                                                  \
    X(__readlink_chk)                                                                              \
    X(__readlinkat_chk)                                                                            \
    X(realpath)                                                                                    \
    X(__realpath_chk)                                                                              \
    X(canonicalize_file_name)                                                                      \
    X(truncate)                                                                                    \
    X(truncate64)                                                                                  \
    X(chmod)                                                                                       \
    X(fchmodat)                                                                                    \
    X(chown)                                                                                       \
    X(lchown)                                                                                      \
    X(fchownat)                                                                                    \
    X(utime)                                                                                       \
    X(utimes)                                                                                      \
    X(lutimes)                                                                                     \
    X(utimensat)                                                                                   \
    X(futimesat)                                                                                   \
    X(mkfifo)                                                                                      \
    X(mkfifoat)                                                                                    \
    X(mknod)                                                                                       \
    X(mknodat)                                                                                     \
    X(mkstemp)                                                                                     \
    X(mkstemp64)                                                                                   \
    X(mkostemp)                                                                                    \
    X(mkostemp64)                                                                                  \
    X(mkstemps)                                                                                    \
    X(mkstemps64)                                                                                  \
    X(mkostemps)                                                                                   \
    X(mkostemps64)                                                                                 \
    X(mkdtemp)                                                                                     \
    X(opendir)                                                                                     \
    X(scandir)                                                                                     \
    X(scandir64)                                                                                   \
    X(scandirat)                                                                                   \
    X(scandirat64)                                                                                 \
    X(ftw)                                                                                         \
    X(ftw64)                                                                                       \
    X(nftw)                                                                                        \
    X(nftw64)                                                                                      \
    X(glob)                                                                                        \
    X(glob64)                                                                                      \
    VX_VOLUME_CALLS_32_BIT(X)

namespace {

using vxvolume::LastComponent;

// The value by which a call reports failure: null for calls returning FILE*, DIR* or char*, and -1
// for those returning int, long or ssize_t. It does not touch errno, so the caller sets that
// first. glob reports errors in another way and converts the -1 itself.
template <typename R>
R failure() {
    // The choice must be made at compile time: static_cast from -1 to a pointer type is
    // ill-formed, so that branch may not be instantiated when R is a pointer.
    if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else
        return static_cast<R>(-1);
}

// The definition of a call that the process would reach without this file:
// the next one after it in the lookup order, the C library's.
template <typename F>
class Next {
public:
    // Being constexpr, it lets the next_ objects be initialized before any code of the program
    // runs. A library that starts earlier than this one can then already call through them. The
    // name is kept by pointer and must outlive the object, which the string literals made from the
    // list do.
    constexpr explicit Next(const char* name) : m_name(name) {}

    // Returns the cached address or looks it up. No lock guards the cache: two threads that find
    // it empty both ask dlsym, get the same answer and store the same value. Null means both not
    // looked up and not found, so a call that the C library lacks is searched for again each time.
    F find() {
        void* found = m_found.load(std::memory_order_acquire);
        if (found == nullptr) {
            // A call into the dynamic linker, which a controlled run sees
            // as a take of the C library's loader lock.
            vxHostDynamicLinkerEnter();
            // RTLD_NEXT searches the objects that come after the one containing this code. A
            // default lookup could find the definition in this file instead, and the call would
            // then recurse without end.
            found = dlsym(RTLD_NEXT, m_name);
            vxHostDynamicLinkerLeave();
            // The release store pairs with the acquire load at the top, so a thread that sees the
            // address also sees what happened before it was stored.
            m_found.store(found, std::memory_order_release);
        }
        return reinterpret_cast<F>(found);
    }

    // Takes the arguments by value and derives the result type from F. For a variadic F such as
    // that of open, the mode travels through the variable arguments, where an unsigned int is not
    // changed by promotion.
    template <typename... Args>
    auto operator()(Args... args) -> decltype(std::declval<F>()(args...)) {
        using R = decltype(std::declval<F>()(args...));
        // Goes through find rather than reading the cache directly, because the call may arrive
        // before findNextCalls has run.
        const F call = find();
        // A name that no later object defines fails like an unimplemented system call instead of
        // jumping to address zero. For example, next_open would return -1 and next_fopen null,
        // both with errno ENOSYS.
        if (call == nullptr) {
            errno = ENOSYS;
            return failure<R>();
        }
        return call(args...);
    }

private:
    const char* m_name;
    // The only state that changes in this file; it goes from null to the found address and is
    // never reset.
    std::atomic<void*> m_found{nullptr};
};

// The C library's declarations carry attributes (nonnull) that a pointer
// type drops; the calls through it pass on what the caller gave.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
#define VX_VOLUME_NEXT(name) Next<decltype(&::name)> next_##name{#name};
// For open this yields Next<decltype(&::open)> next_open{"open"};, so the pointer type comes from
// the header's declaration and a mismatched argument is caught by the compiler.
VX_VOLUME_CALLS(VX_VOLUME_NEXT)
#undef VX_VOLUME_NEXT
#pragma GCC diagnostic pop

// Finds them all while the program starts, so that no call waits for the
// C library's loader lock later.
__attribute__((constructor)) void findNextCalls() {
// The result is dropped because find has stored it. A name that is not found causes no error at
// startup; it shows as ENOSYS if the call is ever made.
#define VX_VOLUME_FIND(name) next_##name.find();
    VX_VOLUME_CALLS(VX_VOLUME_FIND)
#undef VX_VOLUME_FIND
}

// call(host path) for a path on the target's volume, with its host path on
// this frame; failure<R>() with errno set when it does not map.
template <typename R, typename Call>
__attribute__((noinline)) R onTargetPath(const char* path, LastComponent last, Call call) {
    // The buffer takes PATH_MAX bytes of stack. Since this function is not inlined, a call on a
    // plain host path does not pay for it in its own frame. A call with two target paths has two
    // such buffers live at once.
    char buffer[vxvolume::kPathSize];
    int error = 0;
    // With no target root set, this returns path itself and the buffer stays unused: "/c/x" is
    // then opened as the host's own /c/x.
    const char* host = vxvolume::hostPath(path, buffer, sizeof buffer, &error, last);
    if (host == nullptr) {
        // The mapping reports through error and leaves errno alone, so the reason has to be copied
        // for the caller to see it.
        errno = error;
        return failure<R>();
    }
    // host may point into this frame's buffer, so call has to be done with it on return. Neither
    // the callback nor its result may keep that pointer; mkdtemp below, whose C library form
    // returns its argument, takes care of this.
    return call(host);
}

/// call(the host path of path); any path but one of the volume unchanged.
template <typename R, typename Call>
R onPath(const char* path, Call call) {
    // A null, empty or relative path is not on the volume either. It reaches the C library exactly
    // as given, which keeps that library's own answer to it, such as EFAULT or the meaning of an
    // empty path with AT_EMPTY_PATH.
    if (!vxvolume::onTargetVolume(path))
        return call(path);
    return onTargetPath<R>(path, LastComponent::Match, call);
}

/// call(the host paths of from and to).
template <typename R, typename Call>
R onPaths(const char* from, const char* to, Call call) {
    // The inner mapping runs inside the outer callback, so the first host path is still on the
    // stack when call uses both. The paths are judged separately: with root /r, "/tmp/a" and
    // "/c/b" become "/tmp/a" and "/r/c/b". If either does not map, call is not made at all.
    return onPath<R>(from, [&](const char* source) {
        return onPath<R>(to, [&](const char* target) { return call(source, target); });
    });
}

/// call(host template) for a template whose last component names a file to
/// be made; the caller's template then holds the name that was made.
template <typename R, typename Call>
R onTemplate(char* templ, Call call) {
    // A template off the volume is rewritten in place by the C library, so nothing has to be
    // copied back.
    if (!vxvolume::onTargetVolume(templ))
        return call(templ);
    // Keep protects the XXXXXX. If an entry named fooxxxxxx existed, matching would replace
    // fooXXXXXX by it, and the C library would refuse a template without its X characters.
    return onTargetPath<R>(templ, LastComponent::Keep, [&](const char* host) {
        // Casting const away is allowed here because host is either the writable buffer of
        // onTargetPath or, with no root set, the caller's own writable template.
        char* const made = const_cast<char*>(host);
        const R result = call(made);
        // Both pointers start at the last slash, so the slash is compared and copied along with
        // the name. Example with root /r: "/c/tmp/aXXXXXX" becomes "/r/c/tmp/aXXXXXX", the call
        // turns its end into "/aQ3f9Zk", and those 8 characters replace "/aXXXXXX". The caller
        // reads "/c/tmp/aQ3f9Zk", still a target path.
        const char* name = std::strrchr(made, '/');
        char* own = std::strrchr(templ, '/');
        // Equal lengths guarantee that the copy stays within the caller's string and leaves its
        // terminating NUL alone. They can differ when the last component was "..", which the
        // mapping resolves away. If made is templ itself, the name is already in place.
        if (made != templ && name != nullptr && own != nullptr &&
            std::strlen(name) == std::strlen(own))
            std::memcpy(own, name, std::strlen(name));
        // None of the string functions above set errno, so the value left by a failed call is
        // still there for the caller.
        return result;
    });
}

// Separate from onPath because a reopen must reach the C library even when the path does not map.
// The template parameter hides the class of the same name and stands for the type of the next_
// object passed in.
template <typename Next>
FILE* reopen(Next& next, const char* path, const char* mode, FILE* stream) {
    // This also covers a null path, with which freopen changes the mode of the file already open.
    // It has to arrive as null for that to work.
    if (!vxvolume::onTargetVolume(path))
        return next(path, mode, stream);
    // Declared after the early return and filled just for a target path; it has to stay alive
    // until the last line, which passes it on.
    char buffer[vxvolume::kPathSize];
    int error = 0;
    const char* host = vxvolume::hostPath(path, buffer, sizeof buffer, &error);
    if (host == nullptr) {
        // Fails as a reopen of a file that cannot be opened does: the C
        // library closes the stream's file and keeps the stream, which may
        // be stdout, valid.
        FILE* const reopened = next("", mode, stream);
        // Must follow the call, because opening the empty name fails with an error of its own that
        // overwrites errno. The caller is to see why the path did not map.
        errno = error;
        return reopened;
    }
    return next(host, mode, stream);
}

// The mode argument that open and openat take with these flags.
bool takesMode(int flags) {
    // O_TMPFILE contains the bit of O_DIRECTORY, so a test for any common bit would be wrong.
    // open(dir, O_DIRECTORY) has that one bit in common, does not equal the whole of O_TMPFILE,
    // and therefore takes no mode.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

} // namespace

// A macro, since va_start works only inside the variadic function itself and needs its last named
// parameter. It declares mode in the caller's scope. Reading an argument that was not passed is
// undefined, so the list is touched only when takesMode says one is there; otherwise mode is 0,
// and the C library ignores it.
#define VX_MODE(flags, mode)                                                                       \
    mode_t mode = 0;                                                                               \
    if (takesMode(flags)) {                                                                        \
        va_list arguments;                                                                         \
        va_start(arguments, flags);                                                                \
        mode = va_arg(arguments, mode_t);                                                          \
        va_end(arguments);                                                                         \
    }

extern "C" {

// --- Opening files ---

int open(const char* path, int flags, ...) {
    // mode is read before the lambda is made because a lambda cannot reach the variable arguments
    // of the function around it.
    VX_MODE(flags, mode)
    return onPath<int>(path, [&](const char* host) { return next_open(host, flags, mode); });
}

// Forwarded to open64 and not to open: in a 32-bit C library the two differ in whether files
// beyond 2 GB can be opened.
int open64(const char* path, int flags, ...) {
    VX_MODE(flags, mode)
    return onPath<int>(path, [&](const char* host) { return next_open64(host, flags, mode); });
}

// A path on the volume is absolute, and so is its host path when the root is absolute; dirfd is
// then ignored. A relative path is passed on untouched and resolved against dirfd.
int openat(int dirfd, const char* path, int flags, ...) {
    VX_MODE(flags, mode)
    return onPath<int>(path,
                       [&](const char* host) { return next_openat(dirfd, host, flags, mode); });
}

int openat64(int dirfd, const char* path, int flags, ...) {
    VX_MODE(flags, mode)
    return onPath<int>(path,
                       [&](const char* host) { return next_openat64(dirfd, host, flags, mode); });
}

// creat has no flags and takes its mode as an ordinary parameter, so VX_MODE is not needed.
int creat(const char* path, mode_t mode) {
    return onPath<int>(path, [&](const char* host) { return next_creat(host, mode); });
}

int creat64(const char* path, mode_t mode) {
    return onPath<int>(path, [&](const char* host) { return next_creat64(host, mode); });
}

// There is no mode to pick up here, and calling next_open instead would skip the C library's check
// of the flags.
int __open_2(const char* path, int flags) {
    return onPath<int>(path, [&](const char* host) { return next___open_2(host, flags); });
}

int __open64_2(const char* path, int flags) {
    return onPath<int>(path, [&](const char* host) { return next___open64_2(host, flags); });
}

int __openat_2(int dirfd, const char* path, int flags) {
    return onPath<int>(path, [&](const char* host) { return next___openat_2(dirfd, host, flags); });
}

int __openat64_2(int dirfd, const char* path, int flags) {
    return onPath<int>(path,
                       [&](const char* host) { return next___openat64_2(dirfd, host, flags); });
}

// The mapping is the same for reading and creating. With root /r and an existing directory Log,
// fopen("/c/log/New.txt", "w") opens /r/c/Log/New.txt: the directory takes its real spelling, and
// the file keeps the given one if no entry matches it.
FILE* fopen(const char* path, const char* mode) {
    return onPath<FILE*>(path, [&](const char* host) { return next_fopen(host, mode); });
}

FILE* fopen64(const char* path, const char* mode) {
    return onPath<FILE*>(path, [&](const char* host) { return next_fopen64(host, mode); });
}

// Uses reopen and not onPath, whose plain null result would leave the old file of the stream open.
FILE* freopen(const char* path, const char* mode, FILE* stream) {
    return reopen(next_freopen, path, mode, stream);
}

FILE* freopen64(const char* path, const char* mode, FILE* stream) {
    return reopen(next_freopen64, path, mode, stream);
}

// --- What a file is ---

int stat(const char* path, struct stat* info) __THROW {
    // The structure stat and the function stat share a name, which is why the signature has to say
    // struct stat. The answer describes the host file, with its host owner, inode and times.
    return onPath<int>(path, [&](const char* host) { return next_stat(host, info); });
}

int stat64(const char* path, struct stat64* info) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_stat64(host, info); });
}

// Reports on a link itself, not on what it points to. The mapping settles just how the link's name
// is spelled, so that behaviour is unchanged.
int lstat(const char* path, struct stat* info) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_lstat(host, info); });
}

int lstat64(const char* path, struct stat64* info) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_lstat64(host, info); });
}

// flags go on as they are, so AT_SYMLINK_NOFOLLOW keeps its effect. With AT_EMPTY_PATH and an
// empty path, the call describes dirfd itself and no mapping takes place.
int fstatat(int dirfd, const char* path, struct stat* info, int flags) __THROW {
    return onPath<int>(path,
                       [&](const char* host) { return next_fstatat(dirfd, host, info, flags); });
}

int fstatat64(int dirfd, const char* path, struct stat64* info, int flags) __THROW {
    return onPath<int>(path,
                       [&](const char* host) { return next_fstatat64(dirfd, host, info, flags); });
}

// Here flags come before mask and info, unlike in fstatat; the order follows the C library's
// declaration.
int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* info) __THROW {
    return onPath<int>(
        path, [&](const char* host) { return next_statx(dirfd, host, flags, mask, info); });
}

// Binaries that use the versioned entry points call this instead of stat. Without this definition
// their target paths would go to the host unmapped.
int __xstat(int version, const char* path, void* info) __THROW {
    return onPath<int>(path, [&](const char* host) { return next___xstat(version, host, info); });
}

int __xstat64(int version, const char* path, void* info) __THROW {
    return onPath<int>(path, [&](const char* host) { return next___xstat64(version, host, info); });
}

int __lxstat(int version, const char* path, void* info) __THROW {
    return onPath<int>(path, [&](const char* host) { return next___lxstat(version, host, info); });
}

int __lxstat64(int version, const char* path, void* info) __THROW {
    return onPath<int>(path,
                       [&](const char* host) { return next___lxstat64(version, host, info); });
}

// version comes first and dirfd second. Both are int, so the compiler would not notice if they
// were swapped.
int __fxstatat(int version, int dirfd, const char* path, void* info, int flags) __THROW {
    return onPath<int>(
        path, [&](const char* host) { return next___fxstatat(version, dirfd, host, info, flags); });
}

int __fxstatat64(int version, int dirfd, const char* path, void* info, int flags) __THROW {
    return onPath<int>(path, [&](const char* host) {
        return next___fxstatat64(version, dirfd, host, info, flags);
    });
}

// The figures are those of the host file system that holds the mapped path, not of an emulated
// disk; free space, for one, is the host's.
int statfs(const char* path, struct statfs* info) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_statfs(host, info); });
}

int statfs64(const char* path, struct statfs64* info) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_statfs64(host, info); });
}

int statvfs(const char* path, struct statvfs* info) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_statvfs(host, info); });
}

int statvfs64(const char* path, struct statvfs64* info) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_statvfs64(host, info); });
}

// -1 stands for failure and also for a limit that does not exist. A caller tells them apart by
// setting errno to 0 beforehand; a path that does not map leaves ENAMETOOLONG there.
long pathconf(const char* path, int name) __THROW {
    return onPath<long>(path, [&](const char* host) { return next_pathconf(host, name); });
}

// Checks with the real user and group ids of the host process, while euidaccess and eaccess use
// the effective ones.
int access(const char* path, int mode) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_access(host, mode); });
}

int faccessat(int dirfd, const char* path, int mode, int flags) __THROW {
    return onPath<int>(path,
                       [&](const char* host) { return next_faccessat(dirfd, host, mode, flags); });
}

int euidaccess(const char* path, int mode) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_euidaccess(host, mode); });
}

// A synonym of euidaccess in the C library, but a symbol of its own, so it needs its own
// definition to be mapped.
int eaccess(const char* path, int mode) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_eaccess(host, mode); });
}

// --- Directories ---

int mkdir(const char* path, mode_t mode) __THROW {
    // A directory that differs just in case counts as existing: with /r/c/log present and root /r,
    // mkdir("/c/LOG") asks for /r/c/log and fails with EEXIST instead of making a second
    // directory.
    return onPath<int>(path, [&](const char* host) { return next_mkdir(host, mode); });
}

int mkdirat(int dirfd, const char* path, mode_t mode) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_mkdirat(dirfd, host, mode); });
}

int rmdir(const char* path) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_rmdir(host); });
}

// The working directory becomes the host directory. Relative paths used afterwards are host paths
// resolved from there, so their case does matter.
int chdir(const char* path) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_chdir(host); });
}

// Only the opening is mapped. Reading the stream goes straight to the C library, and the entries
// carry the names they have on the host.
DIR* opendir(const char* path) {
    return onPath<DIR*>(path, [&](const char* host) { return next_opendir(host); });
}

// keep and order run during the call, while the host path is still on the stack. They may make
// file calls of their own, since no lock is held by this file at that point.
int scandir(const char* path, struct dirent*** entries, int (*keep)(const struct dirent*),
            int (*order)(const struct dirent**, const struct dirent**)) {
    return onPath<int>(path,
                       [&](const char* host) { return next_scandir(host, entries, keep, order); });
}

int scandir64(const char* path, struct dirent64*** entries, int (*keep)(const struct dirent64*),
              int (*order)(const struct dirent64**, const struct dirent64**)) {
    return onPath<int>(
        path, [&](const char* host) { return next_scandir64(host, entries, keep, order); });
}

// Combines the two cases above: dirfd matters for a relative path, and the callbacks go through
// unchanged.
int scandirat(int dirfd, const char* path, struct dirent*** entries,
              int (*keep)(const struct dirent*),
              int (*order)(const struct dirent**, const struct dirent**)) {
    return onPath<int>(
        path, [&](const char* host) { return next_scandirat(dirfd, host, entries, keep, order); });
}

int scandirat64(int dirfd, const char* path, struct dirent64*** entries,
                int (*keep)(const struct dirent64*),
                int (*order)(const struct dirent64**, const struct dirent64**)) {
    return onPath<int>(path, [&](const char* host) {
        return next_scandirat64(dirfd, host, entries, keep, order);
    });
}

// The walk is given the host paths of what it finds.
int ftw(const char* dir, __ftw_func_t walk, int descriptors) {
    // The C library calls walk before this returns, and a nonzero result of walk ends the walk and
    // comes back to the caller as it is.
    return onPath<int>(dir, [&](const char* host) { return next_ftw(host, walk, descriptors); });
}

int ftw64(const char* dir, __ftw64_func_t walk, int descriptors) {
    return onPath<int>(dir, [&](const char* host) { return next_ftw64(host, walk, descriptors); });
}

// The base offset in the FTW structure given to walk counts within the host path. It does not fit
// the string the caller passed as dir, which is usually shorter.
int nftw(const char* dir, __nftw_func_t walk, int descriptors, int flags) {
    return onPath<int>(dir,
                       [&](const char* host) { return next_nftw(host, walk, descriptors, flags); });
}

int nftw64(const char* dir, __nftw64_func_t walk, int descriptors, int flags) {
    return onPath<int>(
        dir, [&](const char* host) { return next_nftw64(host, walk, descriptors, flags); });
}

// The directories of the pattern are matched ignoring case where they exist;
// the matches are host paths.
int glob(const char* pattern, int flags, int (*failed)(const char*, int),
         glob_t* matches) __THROWNL {
    // Returns early instead of using onPath, so that the result for a host pattern is handed back
    // without the conversion at the end.
    if (!vxvolume::onTargetVolume(pattern))
        return next_glob(pattern, flags, failed, matches);
    const int result = onTargetPath<int>(pattern, LastComponent::Match, [&](const char* host) {
        return next_glob(host, flags, failed, matches);
    });
    // glob answers 0 or a positive error code, so the -1 of failure<int>() would mean nothing to
    // its callers. It becomes GLOB_ABORTED, the code for a read error, and errno still holds the
    // reason.
    return result == -1 ? GLOB_ABORTED : result;
}

int glob64(const char* pattern, int flags, int (*failed)(const char*, int),
           glob64_t* matches) __THROWNL {
    // The same steps as in glob, repeated because the structure for the matches has another type.
    // A change to one of them belongs in the other as well.
    if (!vxvolume::onTargetVolume(pattern))
        return next_glob64(pattern, flags, failed, matches);
    const int result = onTargetPath<int>(pattern, LastComponent::Match, [&](const char* host) {
        return next_glob64(host, flags, failed, matches);
    });
    return result == -1 ? GLOB_ABORTED : result;
}

// --- Names ---

int unlink(const char* path) __THROW {
    // An exact spelling wins over a match ignoring case. If a.txt and A.TXT both exist,
    // unlink("/c/A.TXT") removes A.TXT; if only a.txt exists, that file is removed.
    return onPath<int>(path, [&](const char* host) { return next_unlink(host); });
}

// With AT_REMOVEDIR in flags this removes a directory, as rmdir does.
int unlinkat(int dirfd, const char* path, int flags) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_unlinkat(dirfd, host, flags); });
}

// The choice between removing a file and removing a directory is left to the C library, which
// makes it on the host path.
int remove(const char* path) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_remove(host); });
}

// Either path may be on the volume while the other is a host path. The host then decides whether
// the move is possible, and answers EXDEV when the two lie on different file systems.
int rename(const char* from, const char* to) __THROW {
    return onPaths<int>(from, to, [&](const char* source, const char* target) {
        return next_rename(source, target);
    });
}

// Each descriptor belongs to the path after it, so the pairs must stay together. It counts for a
// relative path and not for an absolute one.
int renameat(int fromDir, const char* from, int toDir, const char* to) __THROW {
    return onPaths<int>(from, to, [&](const char* source, const char* target) {
        return next_renameat(fromDir, source, toDir, target);
    });
}

// flags such as RENAME_NOREPLACE act on the host names, after the case of the letters has been
// matched.
int renameat2(int fromDir, const char* from, int toDir, const char* to,
              unsigned int flags) __THROW {
    return onPaths<int>(from, to, [&](const char* source, const char* target) {
        return next_renameat2(fromDir, source, toDir, target, flags);
    });
}

// Both names are mapped, so the new name and the old one refer to the same host file, within one
// host file system.
int link(const char* from, const char* to) __THROW {
    return onPaths<int>(from, to, [&](const char* source, const char* target) {
        return next_link(source, target);
    });
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) __THROW {
    return onPaths<int>(from, to, [&](const char* source, const char* target) {
        return next_linkat(fromDir, source, toDir, target, flags);
    });
}

// A link's text that is a target path is stored as its host path, so that
// the host reaches the same file through the link.
int symlink(const char* text, const char* path) __THROW {
    // With root /r, symlink("/c/x", "/c/l") makes /r/c/l with the text "/r/c/x". A relative text
    // is not on the volume and is stored as given; the host resolves it from the link's directory.
    // If the text does not map, no link is made.
    return onPaths<int>(text, path, [&](const char* content, const char* host) {
        return next_symlink(content, host);
    });
}

// dirfd applies to path alone. text is stored, not looked up, so no descriptor goes with it.
int symlinkat(const char* text, int dirfd, const char* path) __THROW {
    return onPaths<int>(text, path, [&](const char* content, const char* host) {
        return next_symlinkat(content, dirfd, host);
    });
}

// The text read is not turned back into a target path: a link made with the text "/c/x" under root
// /r reads as "/r/c/x". As usual for readlink, the text has no terminating NUL and the result is
// its length.
ssize_t readlink(const char* path, char* text, size_t size) __THROW {
    return onPath<ssize_t>(path, [&](const char* host) { return next_readlink(host, text, size); });
}

ssize_t readlinkat(int dirfd, const char* path, char* text, size_t size) __THROW {
    return onPath<ssize_t>(
        path, [&](const char* host) { return next_readlinkat(dirfd, host, text, size); });
}

// Passing both numbers on keeps the C library's check, which ends the process when length is
// larger than the room in text.
ssize_t __readlink_chk(const char* path, char* text, size_t length, size_t size) __THROW {
    return onPath<ssize_t>(
        path, [&](const char* host) { return next___readlink_chk(host, text, length, size); });
}

ssize_t __readlinkat_chk(int dirfd, const char* path, char* text, size_t length,
                         size_t size) __THROW {
    return onPath<ssize_t>(path, [&](const char* host) {
        return next___readlinkat_chk(dirfd, host, text, length, size);
    });
}

// The result points to resolved or, when that is null, to memory the caller must free. It never
// points into the mapping's buffer, so it can be returned past that frame.
char* realpath(const char* path, char* resolved) __THROW {
    return onPath<char*>(path, [&](const char* host) { return next_realpath(host, resolved); });
}

// size lets the C library stop the process if resolved has less room than a full path may need; it
// does not shorten the answer.
char* __realpath_chk(const char* path, char* resolved, size_t size) __THROW {
    return onPath<char*>(
        path, [&](const char* host) { return next___realpath_chk(host, resolved, size); });
}

// Works like realpath with a null buffer: the caller owns the string returned and frees it.
char* canonicalize_file_name(const char* path) __THROW {
    return onPath<char*>(path, [&](const char* host) { return next_canonicalize_file_name(host); });
}

// --- Contents, owners, permissions, times ---

int truncate(const char* path, off_t length) __THROW {
    // off_t has its default width here because _FILE_OFFSET_BITS is undefined at the top. That is
    // the width the symbol truncate expects; a wider one would pass the length wrongly on a 32-bit
    // build.
    return onPath<int>(path, [&](const char* host) { return next_truncate(host, length); });
}

// Takes the 64-bit length under its own name, whatever the width of off_t.
int truncate64(const char* path, off64_t length) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_truncate64(host, length); });
}

// Follows a link to its target. The link's text is read by the host, so it has to be a host path
// to be found, which symlink above sees to.
int chmod(const char* path, mode_t mode) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_chmod(host, mode); });
}

int fchmodat(int dirfd, const char* path, mode_t mode, int flags) __THROW {
    return onPath<int>(path,
                       [&](const char* host) { return next_fchmodat(dirfd, host, mode, flags); });
}

int chown(const char* path, uid_t owner, gid_t group) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_chown(host, owner, group); });
}

// Changes the owner of a link itself, where chown changes that of the file behind it.
int lchown(const char* path, uid_t owner, gid_t group) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_lchown(host, owner, group); });
}

int fchownat(int dirfd, const char* path, uid_t owner, gid_t group, int flags) __THROW {
    return onPath<int>(
        path, [&](const char* host) { return next_fchownat(dirfd, host, owner, group, flags); });
}

// A null times means the current time and is passed on untouched, as in the other calls that set
// times.
int utime(const char* path, const struct utimbuf* times) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_utime(host, times); });
}

int utimes(const char* path, const struct timeval times[2]) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_utimes(host, times); });
}

int lutimes(const char* path, const struct timeval times[2]) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_lutimes(host, times); });
}

// The special nanosecond values UTIME_NOW and UTIME_OMIT reach the C library as given, since times
// is never read here.
int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags) __THROW {
    return onPath<int>(path,
                       [&](const char* host) { return next_utimensat(dirfd, host, times, flags); });
}

int futimesat(int dirfd, const char* path, const struct timeval times[2]) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_futimesat(dirfd, host, times); });
}

// --- Special files and names to be made ---

int mkfifo(const char* path, mode_t mode) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_mkfifo(host, mode); });
}

// dirfd has the same part as in openat: it places a relative path and is ignored for an absolute
// one.
int mkfifoat(int dirfd, const char* path, mode_t mode) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_mkfifoat(dirfd, host, mode); });
}

// device counts only when the type bits in mode ask for a device node. The host's own rules on who
// may create one still apply.
int mknod(const char* path, mode_t mode, dev_t device) __THROW {
    return onPath<int>(path, [&](const char* host) { return next_mknod(host, mode, device); });
}

int mknodat(int dirfd, const char* path, mode_t mode, dev_t device) __THROW {
    return onPath<int>(path,
                       [&](const char* host) { return next_mknodat(dirfd, host, mode, device); });
}

// The descriptor is open on the host file, and templ afterwards names the same file in target
// form, so a later open or unlink of templ maps to it again.
int mkstemp(char* templ) {
    return onTemplate<int>(templ, [&](char* host) { return next_mkstemp(host); });
}

int mkstemp64(char* templ) {
    return onTemplate<int>(templ, [&](char* host) { return next_mkstemp64(host); });
}

int mkostemp(char* templ, int flags) {
    return onTemplate<int>(templ, [&](char* host) { return next_mkostemp(host, flags); });
}

int mkostemp64(char* templ, int flags) {
    return onTemplate<int>(templ, [&](char* host) { return next_mkostemp64(host, flags); });
}

// suffix is the number of characters after the XXXXXX. Keep leaves the last component as it was,
// so the same count fits the host template.
int mkstemps(char* templ, int suffix) {
    return onTemplate<int>(templ, [&](char* host) { return next_mkstemps(host, suffix); });
}

int mkstemps64(char* templ, int suffix) {
    return onTemplate<int>(templ, [&](char* host) { return next_mkstemps64(host, suffix); });
}

// suffix comes before flags. Both are int, so swapping them would compile and ask for a wrong
// template.
int mkostemps(char* templ, int suffix, int flags) {
    return onTemplate<int>(templ, [&](char* host) { return next_mkostemps(host, suffix, flags); });
}

int mkostemps64(char* templ, int suffix, int flags) {
    return onTemplate<int>(templ,
                           [&](char* host) { return next_mkostemps64(host, suffix, flags); });
}

// The directory made is named in the caller's template.
char* mkdtemp(char* templ) __THROW {
    // The C library returns its argument, which here may be the buffer on onTargetPath's frame and
    // gone once this returns. The lambda therefore answers with templ, and onTemplate has copied
    // the new name into it by the time the caller sees it.
    return onTemplate<char*>(
        templ, [&](char* host) { return next_mkdtemp(host) != nullptr ? templ : nullptr; });
}

// --- The forms with 64-bit times of a 32-bit C library ---

#if __SIZEOF_POINTER__ == 4
int __stat64_time64(const char* path, void* info) __THROW {
    // A 32-bit program built with 64-bit times has its stat calls bound to this symbol, so
    // defining stat alone would leave them unmapped.
    return onPath<int>(path, [&](const char* host) { return next___stat64_time64(host, info); });
}

int __lstat64_time64(const char* path, void* info) __THROW {
    return onPath<int>(path, [&](const char* host) { return next___lstat64_time64(host, info); });
}

int __fstatat64_time64(int dirfd, const char* path, void* info, int flags) __THROW {
    return onPath<int>(
        path, [&](const char* host) { return next___fstatat64_time64(dirfd, host, info, flags); });
}

// times is untyped because its 64-bit layout is not declared here; null still means the current
// time.
int __utime64(const char* path, const void* times) __THROW {
    return onPath<int>(path, [&](const char* host) { return next___utime64(host, times); });
}

int __utimes64(const char* path, const void* times) __THROW {
    return onPath<int>(path, [&](const char* host) { return next___utimes64(host, times); });
}

int __lutimes64(const char* path, const void* times) __THROW {
    return onPath<int>(path, [&](const char* host) { return next___lutimes64(host, times); });
}

int __utimensat64(int dirfd, const char* path, const void* times, int flags) __THROW {
    return onPath<int>(
        path, [&](const char* host) { return next___utimensat64(dirfd, host, times, flags); });
}

int __futimesat64(int dirfd, const char* path, const void* times) __THROW {
    return onPath<int>(path,
                       [&](const char* host) { return next___futimesat64(dirfd, host, times); });
}

// walk expects a stat structure with 64-bit times. It has to go to this form's own next
// definition, since next_ftw64 would hand it another layout.
int __ftw64_time64(const char* dir, void* walk, int descriptors) {
    return onPath<int>(
        dir, [&](const char* host) { return next___ftw64_time64(host, walk, descriptors); });
}

int __nftw64_time64(const char* dir, void* walk, int descriptors, int flags) {
    return onPath<int>(dir, [&](const char* host) {
        return next___nftw64_time64(host, walk, descriptors, flags);
    });
}

int __glob64_time64(const char* pattern, int flags, int (*failed)(const char*, int),
                    void* matches) __THROWNL {
    if (!vxvolume::onTargetVolume(pattern))
        return next___glob64_time64(pattern, flags, failed, matches);
    // Needs the same treatment of -1 as glob and glob64, because its results are the same positive
    // codes.
    const int result = onTargetPath<int>(pattern, LastComponent::Match, [&](const char* host) {
        return next___glob64_time64(host, flags, failed, matches);
    });
    return result == -1 ? GLOB_ABORTED : result;
}
#endif

} // extern "C"
