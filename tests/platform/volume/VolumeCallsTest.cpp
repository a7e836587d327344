//===- VolumeCallsTest.cpp - The process's file calls on the target's volume ===//
//
// A program that links the host loader is the emulated target process: each
// of its file calls that carries a path of the target's volume (/c/...)
// reaches the file below VOK_TARGET_ROOT, whoever makes it. FileCalls sweeps
// every such call as this program makes it (through the C library's names,
// the large-file, fortified, compatibility and 64-bit-time forms included)
// under four settings: a root and target paths spelled in other letter
// cases, a root and host paths, a root too long to map into, and no root.
// ModuleFiles loads a server module that reads and writes its files by
// target paths through the file calls, the C library and the C++ library,
// in its shared or (VOK_TEST_FORM=target) its target form.
//===----------------------------------------------------------------------===//

#include "../../files/TempDir.h"
#include "ScopedEnv.h"

#include <symLib.h>
#include <sysSymTbl.h>
#include <vok.h>
#include <vxHostLoader.h>
#include <vxLoader.h>
#include <vxWorks.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <ftw.h>
#include <glob.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

// The calls under their C library names, declared here with the buffers
// they fill as untyped memory: the C library's headers give some of them
// other names (open64 for open with 64-bit file offsets) or none at all.
namespace volume_calls {
using Walk = int (*)(const char*, const void*, int);
using WalkFtw = int (*)(const char*, const void*, int, void*);
using Filter = int (*)(const void*);
using Order = int (*)(const void**, const void**);
// The label after each declaration names the exact symbol to link. Without it these functions
// would get C++ names from the namespace and not resolve, and with the header's own declaration a
// large-file build could end up in another symbol than the row names. The mode is variadic because
// it is passed just with flags that create a file.
int open(const char*, int, ...) __asm__("open");
int open64(const char*, int, ...) __asm__("open64");
int openat(int, const char*, int, ...) __asm__("openat");
int openat64(int, const char*, int, ...) __asm__("openat64");
int creat(const char*, mode_t) __asm__("creat");
int creat64(const char*, mode_t) __asm__("creat64");
// The fortified open forms have no mode parameter, and the C library aborts the process when they
// are given O_CREAT. Rows that use them must therefore open an existing file.
int open_2(const char*, int) __asm__("__open_2");
int open64_2(const char*, int) __asm__("__open64_2");
int openat_2(int, const char*, int) __asm__("__openat_2");
int openat64_2(int, const char*, int) __asm__("__openat64_2");
FILE* fopen(const char*, const char*) __asm__("fopen");
FILE* fopen64(const char*, const char*) __asm__("fopen64");
FILE* freopen(const char*, const char*, FILE*) __asm__("freopen");
FILE* freopen64(const char*, const char*, FILE*) __asm__("freopen64");
int stat(const char*, void*) __asm__("stat");
int stat64(const char*, void*) __asm__("stat64");
int lstat(const char*, void*) __asm__("lstat");
int lstat64(const char*, void*) __asm__("lstat64");
int fstatat(int, const char*, void*, int) __asm__("fstatat");
int fstatat64(int, const char*, void*, int) __asm__("fstatat64");
int statx(int, const char*, int, unsigned, void*) __asm__("statx");
// The compatibility stat forms take a structure version ahead of the usual arguments, so the path
// is the second argument here and the third in the fxstatat forms.
int xstat(int, const char*, void*) __asm__("__xstat");
int xstat64(int, const char*, void*) __asm__("__xstat64");
int lxstat(int, const char*, void*) __asm__("__lxstat");
int lxstat64(int, const char*, void*) __asm__("__lxstat64");
int fxstatat(int, int, const char*, void*, int) __asm__("__fxstatat");
int fxstatat64(int, int, const char*, void*, int) __asm__("__fxstatat64");
int statfs(const char*, void*) __asm__("statfs");
int statfs64(const char*, void*) __asm__("statfs64");
int statvfs(const char*, void*) __asm__("statvfs");
int statvfs64(const char*, void*) __asm__("statvfs64");
long pathconf(const char*, int) __asm__("pathconf");
int access(const char*, int) __asm__("access");
int faccessat(int, const char*, int, int) __asm__("faccessat");
int euidaccess(const char*, int) __asm__("euidaccess");
int eaccess(const char*, int) __asm__("eaccess");
int mkdir(const char*, mode_t) __asm__("mkdir");
int mkdirat(int, const char*, mode_t) __asm__("mkdirat");
int rmdir(const char*) __asm__("rmdir");
int chdir(const char*) __asm__("chdir");
int unlink(const char*) __asm__("unlink");
int unlinkat(int, const char*, int) __asm__("unlinkat");
int remove(const char*) __asm__("remove");
int rename(const char*, const char*) __asm__("rename");
int renameat(int, const char*, int, const char*) __asm__("renameat");
int renameat2(int, const char*, int, const char*, unsigned) __asm__("renameat2");
int link(const char*, const char*) __asm__("link");
int linkat(int, const char*, int, const char*, int) __asm__("linkat");
int symlink(const char*, const char*) __asm__("symlink");
int symlinkat(const char*, int, const char*) __asm__("symlinkat");
ssize_t readlink(const char*, char*, size_t) __asm__("readlink");
ssize_t readlinkat(int, const char*, char*, size_t) __asm__("readlinkat");
// The extra last size is the full size of the destination buffer. The C library aborts if the
// requested length is larger, so callers pass the same array size for both.
ssize_t readlink_chk(const char*, char*, size_t, size_t) __asm__("__readlink_chk");
ssize_t readlinkat_chk(int, const char*, char*, size_t, size_t) __asm__("__readlinkat_chk");
char* realpath(const char*, char*) __asm__("realpath");
char* realpath_chk(const char*, char*, size_t) __asm__("__realpath_chk");
char* canonicalize_file_name(const char*) __asm__("canonicalize_file_name");
// The offset is a long here, the width of the plain form's off_t, while truncate64 takes a 64-bit
// offset on both 32-bit and 64-bit builds. A wrong width would shift the arguments on a 32-bit
// target.
int truncate(const char*, long) __asm__("truncate");
int truncate64(const char*, long long) __asm__("truncate64");
int chmod(const char*, mode_t) __asm__("chmod");
int fchmodat(int, const char*, mode_t, int) __asm__("fchmodat");
int chown(const char*, uid_t, gid_t) __asm__("chown");
int lchown(const char*, uid_t, gid_t) __asm__("lchown");
int fchownat(int, const char*, uid_t, gid_t, int) __asm__("fchownat");
int utime(const char*, const void*) __asm__("utime");
int utimes(const char*, const void*) __asm__("utimes");
int lutimes(const char*, const void*) __asm__("lutimes");
int utimensat(int, const char*, const void*, int) __asm__("utimensat");
int futimesat(int, const char*, const void*) __asm__("futimesat");
int mkfifo(const char*, mode_t) __asm__("mkfifo");
int mkfifoat(int, const char*, mode_t) __asm__("mkfifoat");
int mknod(const char*, mode_t, dev_t) __asm__("mknod");
int mknodat(int, const char*, mode_t, dev_t) __asm__("mknodat");
// The template parameter is a writable char pointer because these calls replace its XXXXXX in
// place. A string literal must not be passed.
int mkstemp(char*) __asm__("mkstemp");
int mkstemp64(char*) __asm__("mkstemp64");
int mkostemp(char*, int) __asm__("mkostemp");
int mkostemp64(char*, int) __asm__("mkostemp64");
// The int is the length of the suffix that follows XXXXXX in the template. In the mkostemps forms
// it comes before the open flags.
int mkstemps(char*, int) __asm__("mkstemps");
int mkstemps64(char*, int) __asm__("mkstemps64");
int mkostemps(char*, int, int) __asm__("mkostemps");
int mkostemps64(char*, int, int) __asm__("mkostemps64");
char* mkdtemp(char*) __asm__("mkdtemp");
DIR* opendir(const char*) __asm__("opendir");
int scandir(const char*, void***, Filter, Order) __asm__("scandir");
int scandir64(const char*, void***, Filter, Order) __asm__("scandir64");
int scandirat(int, const char*, void***, Filter, Order) __asm__("scandirat");
int scandirat64(int, const char*, void***, Filter, Order) __asm__("scandirat64");
int ftw(const char*, Walk, int) __asm__("ftw");
int ftw64(const char*, Walk, int) __asm__("ftw64");
int nftw(const char*, WalkFtw, int, int) __asm__("nftw");
int nftw64(const char*, WalkFtw, int, int) __asm__("nftw64");
int glob(const char*, int, int (*)(const char*, int), glob_t*) __asm__("glob");
void globfree(glob_t*) __asm__("globfree");
int glob64(const char*, int, int (*)(const char*, int), glob_t*) __asm__("glob64");
void globfree64(glob_t*) __asm__("globfree64");
#if __SIZEOF_POINTER__ == 4
// The forms with 64-bit times of a 32-bit C library (_TIME_BITS=64).
int stat64_time64(const char*, void*) __asm__("__stat64_time64");
int lstat64_time64(const char*, void*) __asm__("__lstat64_time64");
int fstatat64_time64(int, const char*, void*, int) __asm__("__fstatat64_time64");
int utime64(const char*, const void*) __asm__("__utime64");
int utimes64(const char*, const void*) __asm__("__utimes64");
int lutimes64(const char*, const void*) __asm__("__lutimes64");
int utimensat64(int, const char*, const void*, int) __asm__("__utimensat64");
int futimesat64(int, const char*, const void*) __asm__("__futimesat64");
int ftw64_time64(const char*, Walk, int) __asm__("__ftw64_time64");
int nftw64_time64(const char*, WalkFtw, int, int) __asm__("__nftw64_time64");
int glob64_time64(const char*, int, int (*)(const char*, int), glob_t*) __asm__("__glob64_time64");
void globfree64_time64(glob_t*) __asm__("__globfree64_time64");
#endif
} // namespace volume_calls

namespace {

namespace calls = volume_calls;

// The version argument of the C library's compatibility stat calls.
#if defined(__x86_64__)
const int kStatVersion = 1;
#elif defined(__powerpc__)
const int kStatVersion = 3;
#else
const int kStatVersion = 0;
#endif

// The staged text has no newline, so a single fgets or getline returns all of it.
const char kContent[] = "content";
// Leaves out the terminating null: 8 bytes of array give 7 bytes of file.
const std::size_t kContentSize = sizeof kContent - 1;

// A row's answer that is not an error number: the call succeeded but did
// not do what it should have.
const int kWrongAnswer = -1;

// The paths a row works on, with the host directory that stands for the
// target's /c/dir for checking what a row did.
struct Paths {
    // Both path builders of TargetRoot fill this struct by position, so a change to the order of
    // the fields must be made there too. Otherwise the strings still compile but land in the wrong
    // field.
    std::string file;  // an existing file holding kContent: dir/file.txt
    std::string dir;   // an existing directory: dir
    std::string sub;   // an empty directory: dir/sub
    std::string link;  // a symbolic link to file.txt: dir/link
    // The checks look for exactly the name Fresh on the host, so a mapping that changed the letter
    // case of a new name would show as a wrong answer.
    std::string fresh; // a name to be made, spelled as given: dir/Fresh
    std::string glob;  // dir/*.txt
    std::string host;  // the host directory that is dir
    // Joins the host directory with a name in its staged spelling. Checks go through this path and
    // not through the one the call was given, so they show what really happened on the host.
    std::string hostOf(const char* name) const { return host + "/" + name; }
};

// Big enough for any of the C library's stat and statfs records.
struct alignas(16) Record {
    // Left uninitialized and not read afterwards: the rows that pass a Record judge the call by
    // its return value alone. It must stay larger than any structure those calls write.
    unsigned char bytes[512];
};

// Turns the current errno into a row's answer. It has to run before another library call can
// change errno. A failure that left errno at 0 becomes EIO, because 0 would be taken for success.
int failed() {
    return errno != 0 ? errno : EIO;
}

// A false condition gives -1, which cannot be confused with an error number, since those are
// positive.
int check(bool ok) {
    return ok ? 0 : kWrongAnswer;
}

// Takes ownership of the descriptor and closes it. A negative one means that the open failed, and
// errno is then the answer.
int readsContent(int fd) {
    if (fd < 0)
        return failed();
    char buffer[64] = {};
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // The buffer is larger than the 7 expected bytes, so a longer file gives a different count and
    // does not pass on its first bytes. A failed read gives -1 and is a wrong answer too.
    return check(got == static_cast<ssize_t>(kContentSize) &&
                 std::memcmp(buffer, kContent, kContentSize) == 0);
}

// The stream counterpart: it closes the stream it is given, and a null stream is answered with
// errno. fgets stops at a newline or the end of the file, and comparing whole strings rejects both
// shorter and longer text.
int readsContent(FILE* file) {
    if (file == nullptr)
        return failed();
    char buffer[64] = {};
    const bool read = std::fgets(buffer, sizeof buffer, file) != nullptr;
    std::fclose(file);
    return check(read && std::string(buffer) == kContent);
}

// Reopens a stream on path and reads it.
int reopened(FILE* (*reopen)(const char*, const char*, FILE*), const char* path) {
    // Reopening needs a stream that is already open, and /dev/null has nothing to read, so the
    // content can come only from the reopened path.
    FILE* stream = std::fopen("/dev/null", "r");
    FILE* result = reopen(path, "r", stream);
    if (result == nullptr) {
        // Saved first, because closing the stream may change errno.
        const int error = failed();
        std::fclose(stream); // the C library keeps a stream whose reopening failed
        return error;
    }
    return readsContent(result);
}

// Describes the host file by lstat, so a symbolic link is reported as itself and not as its
// target. A mode of 0 marks a path that could not be examined, which no existing file has, since
// its type bits are set.
struct stat hostStat(const std::string& path) {
    struct stat info = {};
    if (::lstat(path.c_str(), &info) != 0)
        info.st_mode = 0;
    return info;
}

// A symbolic link counts as existing even when its target is gone, because hostStat does not
// follow it.
bool hostExists(const std::string& path) {
    return hostStat(path).st_mode != 0;
}

// For calls whose return value is the whole check. Rows that change something on the host use the
// stricter helpers below.
int zeroOr(int result) {
    return result == 0 ? 0 : failed();
}

// The outcome of a call that returns a descriptor of a new file.
int madeFile(int fd, const Paths& p) {
    if (fd < 0)
        return failed();
    ::close(fd);
    // The descriptor alone does not prove where the file was made, so the host directory is asked
    // for a regular file of that exact name.
    return check(S_ISREG(hostStat(p.hostOf("Fresh")).st_mode));
}

int madeFifo(int result, const Paths& p) {
    return result != 0 ? failed() : check(S_ISFIFO(hostStat(p.hostOf("Fresh")).st_mode));
}

int removedFile(int result, const Paths& p) {
    return result != 0 ? failed() : check(!hostExists(p.hostOf("file.txt")));
}

// file.txt's content under the name Fresh, and still (linked) or no longer
// (renamed) under its own.
int movedFile(int result, const Paths& p, bool stays) {
    // Serves renames, hard links and symbolic links alike; stays tells whether the old name must
    // survive. A rename passes false, a link true.
    if (result != 0)
        return failed();
    // This open follows a symbolic link, and the link's text is then resolved by the host's
    // kernel. For the symlink rows the content is therefore readable only if the stored text leads
    // to the file on the host itself.
    return check(readsContent(::open(p.hostOf("Fresh").c_str(), O_RDONLY)) == 0 &&
                 hostExists(p.hostOf("file.txt")) == stays);
}

// The modification time of file.txt, set to 1000 beforehand, is now.
int touched(int result, const Paths& p) {
    // The calls behind this helper pass a null time, which means the current time. A call that
    // succeeded on some other file would leave the staged 1000 in place and give a wrong answer.
    return result != 0 ? failed() : check(hostStat(p.hostOf("file.txt")).st_mtime > 1000);
}

// A template's name was made: the file the filled-in template names exists.
int madeFromTemplate(int result, const char* filled, const Paths& p) {
    if (result < 0)
        return failed();
    // A descriptor from the mkstemp family is closed here. The mkdtemp row passes 0 for success,
    // which must not be closed as if it were a descriptor.
    if (result > 0)
        ::close(result);
    // Only the last component is used, so it does not matter whether the template holds a target
    // or a host path. With /c/DIR/tmpAb12Cd.tmp the file looked for is tmpAb12Cd.tmp in the host
    // directory.
    const char* name = std::strrchr(filled, '/');
    return check(name != nullptr && std::strstr(name, "XXXXXX") == nullptr &&
                 hostExists(p.hostOf(name + 1)));
}

// Builds a template in the directory under test, lets make fill it in, and checks the result. make
// takes the writable text and returns a descriptor, 0 for a directory, or a negative number on
// failure.
template <typename Make>
int fromTemplate(const Paths& p, const char* suffix, Make make) {
    std::string name = p.dir + "/tmpXXXXXX" + suffix;
    std::vector<char> text(name.begin(), name.end());
    // The vector holds just the characters of the string, and the C calls need the terminating
    // null.
    text.push_back('\0');
    // Both arguments refer to the same buffer, so their order of evaluation does not matter: the
    // filled-in characters are read inside madeFromTemplate, after make has returned.
    return madeFromTemplate(make(text.data()), text.data(), p);
}

// scan(&entries) lists the directory. The plain forms of a 32-bit C library
// (narrow) cannot hold the 64-bit directory offsets of most host file
// systems: their EOVERFLOW says that they reached the directory.
template <typename Scan>
int scanned(Scan scan, bool narrow = false) {
    void** entries = nullptr;
    const int count = scan(&entries);
    // Only builds with a 4-byte long accept this answer, and only for rows that ask for it, so a
    // 64-bit build still reports EOVERFLOW as a failure.
    if (count < 0 && narrow && sizeof(long) == 4 && errno == EOVERFLOW)
        return 0;
    if (count < 0)
        return failed();
    // The C library allocates each entry separately and the array as well, so both levels have to
    // be freed.
    for (int i = 0; i < count; ++i)
        std::free(entries[i]);
    std::free(entries);
    return check(count == 5); // ".", "..", file.txt, link, sub
}

// The walk callbacks have no parameter for the caller's data, so the count lives in a global.
// walked resets it before each walk.
int g_Visited = 0;

// Returning 0 lets the walk go on; another value would end it and become the result of ftw.
int visit(const char*, const void*, int) {
    ++g_Visited;
    return 0;
}

// The same count for nftw, whose callback has a fourth parameter.
int visitFtw(const char*, const void*, int, void*) {
    ++g_Visited;
    return 0;
}

template <typename Walk>
int walked(Walk walk) {
    g_Visited = 0;
    const int result = walk();
    // The link adds one to the count whether the walk follows it, as ftw does, or reports the link
    // itself, as nftw does with FTW_PHYS. A walk does not report the . and .. entries that scanned
    // has to count.
    return result != 0 ? failed() : check(g_Visited == 4); // dir, file.txt, link, sub
}

// Runs one glob form and releases its matches with the function that belongs to that form, so each
// row must pass a matching pair.
template <typename Glob, typename Free>
int globbed(Glob globPattern, Free freeMatches) {
    glob_t matches = {};
    // A pattern without a match is reported by the return value and not by errno. It is turned
    // into ENOENT so that this row gives the same answer as the others when the directory is not
    // there.
    const int result = globPattern(&matches);
    if (result == GLOB_NOMATCH)
        return ENOENT;
    // Other glob errors are answered with errno, which is how a path that is too long to map can
    // still show as ENAMETOOLONG.
    if (result != 0)
        return failed();
    // Read before the matches are released. The pattern ends in .txt, so file.txt is the one name
    // that fits; link and sub do not.
    const bool one = matches.gl_pathc == 1;
    freeMatches(&matches);
    return check(one);
}

// Resolves the expected path as well, because the temporary directory may itself lie behind a
// symbolic link. Comparing against the unresolved path would then fail although the call was
// right.
std::string realHostPath(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? buffer : "";
}

// The comparison is by content, since one side is a std::string. The caller keeps ownership of
// result.
int resolved(const char* result, const Paths& p) {
    return result == nullptr ? failed() : check(result == realHostPath(p.hostOf("file.txt")));
}

int readsLink(ssize_t length, const char* text) {
    // readlink does not write a terminating null, so the string is built from the returned length.
    // The negative case is taken first, because -1 as a length would be enormous.
    return length < 0 ? failed() : check(std::string(text, length) == "file.txt");
}

// A row of the sweep. run is a plain function pointer, so its lambda cannot capture anything and
// gets all it needs from Paths. It returns 0, an error number or kWrongAnswer.
struct Call {
    const char* name;
    int (*run)(const Paths& p);
};

// Every call of the C library that takes a path, with how a success shows
// on the host. Each runs on a freshly staged directory.
const Call kCalls[] = {
    {"open", [](const Paths& p) { return readsContent(calls::open(p.file.c_str(), O_RDONLY)); }},
    {"open64",
     [](const Paths& p) { return readsContent(calls::open64(p.file.c_str(), O_RDONLY)); }},
    {"openat",
     [](const Paths& p) {
         // The paths in this table are absolute, so the directory argument of the at-forms has no
         // effect on them; AT_FDCWD is passed just to have a valid value.
         return readsContent(calls::openat(AT_FDCWD, p.file.c_str(), O_RDONLY));
     }},
    {"openat64",
     [](const Paths& p) {
         return readsContent(calls::openat64(AT_FDCWD, p.file.c_str(), O_RDONLY));
     }},
    {"open O_CREAT",
     [](const Paths& p) {
         // With O_CREAT the mode must be given; without it the new file's permissions would come
         // from whatever the variadic argument happens to hold.
         return madeFile(calls::open(p.fresh.c_str(), O_WRONLY | O_CREAT, 0644), p);
     }},
    {"creat", [](const Paths& p) { return madeFile(calls::creat(p.fresh.c_str(), 0644), p); }},
    {"creat64", [](const Paths& p) { return madeFile(calls::creat64(p.fresh.c_str(), 0644), p); }},
    {"__open_2",
     [](const Paths& p) { return readsContent(calls::open_2(p.file.c_str(), O_RDONLY)); }},
    {"__open64_2",
     [](const Paths& p) { return readsContent(calls::open64_2(p.file.c_str(), O_RDONLY)); }},
    {"__openat_2",
     [](const Paths& p) {
         return readsContent(calls::openat_2(AT_FDCWD, p.file.c_str(), O_RDONLY));
     }},
    {"__openat64_2",
     [](const Paths& p) {
         return readsContent(calls::openat64_2(AT_FDCWD, p.file.c_str(), O_RDONLY));
     }},
    {"fopen", [](const Paths& p) { return readsContent(calls::fopen(p.file.c_str(), "r")); }},
    {"fopen64", [](const Paths& p) { return readsContent(calls::fopen64(p.file.c_str(), "r")); }},
    {"freopen", [](const Paths& p) { return reopened(calls::freopen, p.file.c_str()); }},
    {"freopen64", [](const Paths& p) { return reopened(calls::freopen64, p.file.c_str()); }},
    {"stat",
     [](const Paths& p) {
         Record r;
         return zeroOr(calls::stat(p.file.c_str(), &r));
     }},
    {"stat64",
     [](const Paths& p) {
         Record r;
         return zeroOr(calls::stat64(p.file.c_str(), &r));
     }},
    {"lstat",
     [](const Paths& p) {
         Record r;
         // The lstat rows use the link, the case in which not following it matters.
         return zeroOr(calls::lstat(p.link.c_str(), &r));
     }},
    {"lstat64",
     [](const Paths& p) {
         Record r;
         return zeroOr(calls::lstat64(p.link.c_str(), &r));
     }},
    {"fstatat",
     [](const Paths& p) {
         Record r;
         return zeroOr(calls::fstatat(AT_FDCWD, p.file.c_str(), &r, 0));
     }},
    {"fstatat64",
     [](const Paths& p) {
         Record r;
         return zeroOr(calls::fstatat64(AT_FDCWD, p.file.c_str(), &r, 0));
     }},
    {"statx",
     [](const Paths& p) {
         Record r;
         return zeroOr(calls::statx(AT_FDCWD, p.file.c_str(), 0, 0x200u /* size */, &r));
     }},
    {"__xstat",
     [](const Paths& p) {
         Record r;
         return zeroOr(calls::xstat(kStatVersion, p.file.c_str(), &r));
     }},
    {"__xstat64",
     [](const Paths& p) {
         Record r;
         return zeroOr(calls::xstat64(kStatVersion, p.file.c_str(), &r));
     }},
    {"__lxstat",
     [](const Paths& p) {
         Record r;
         return zeroOr(calls::lxstat(kStatVersion, p.link.c_str(), &r));
     }},
    {"__lxstat64",
     [](const Paths& p) {
         Record r;
         return zeroOr(calls::lxstat64(kStatVersion, p.link.c_str(), &r));
     }},
    {"__fxstatat",
     [](const Paths& p) {
         Record r;
         return zeroOr(calls::fxstatat(kStatVersion, AT_FDCWD, p.file.c_str(), &r, 0));
     }},
    {"__fxstatat64",
     [](const Paths& p) {
         Record r;
         return zeroOr(calls::fxstatat64(kStatVersion, AT_FDCWD, p.file.c_str(), &r, 0));
     }},
    {"statfs",
     [](const Paths& p) {
         Record r;
         return zeroOr(calls::statfs(p.dir.c_str(), &r));
     }},
    {"statfs64",
     [](const Paths& p) {
         Record r;
         return zeroOr(calls::statfs64(p.dir.c_str(), &r));
     }},
    {"statvfs",
     [](const Paths& p) {
         Record r;
         return zeroOr(calls::statvfs(p.dir.c_str(), &r));
     }},
    {"statvfs64",
     [](const Paths& p) {
         Record r;
         return zeroOr(calls::statvfs64(p.dir.c_str(), &r));
     }},
    {"pathconf",
     [](const Paths& p) {
         // pathconf also returns -1 when there is no limit and then leaves errno alone. Clearing
         // errno first keeps an older error from being reported for that case.
         errno = 0;
         return calls::pathconf(p.dir.c_str(), _PC_NAME_MAX) > 0 ? 0 : failed();
     }},
    {"access", [](const Paths& p) { return zeroOr(calls::access(p.file.c_str(), R_OK)); }},
    {"faccessat",
     [](const Paths& p) { return zeroOr(calls::faccessat(AT_FDCWD, p.file.c_str(), R_OK, 0)); }},
    {"euidaccess", [](const Paths& p) { return zeroOr(calls::euidaccess(p.file.c_str(), R_OK)); }},
    {"eaccess", [](const Paths& p) { return zeroOr(calls::eaccess(p.file.c_str(), R_OK)); }},
    {"mkdir",
     [](const Paths& p) {
         return calls::mkdir(p.fresh.c_str(), 0755) != 0
                    ? failed()
                    : check(S_ISDIR(hostStat(p.hostOf("Fresh")).st_mode));
     }},
    {"mkdirat",
     [](const Paths& p) {
         return calls::mkdirat(AT_FDCWD, p.fresh.c_str(), 0755) != 0
                    ? failed()
                    : check(S_ISDIR(hostStat(p.hostOf("Fresh")).st_mode));
     }},
    {"rmdir",
     [](const Paths& p) {
         return calls::rmdir(p.sub.c_str()) != 0 ? failed() : check(!hostExists(p.hostOf("sub")));
     }},
    {"remove (a directory)",
     [](const Paths& p) {
         // remove has to handle a directory as rmdir does, so it has this row besides the one for
         // a file. The directory must be empty, which the staged sub is.
         return calls::remove(p.sub.c_str()) != 0 ? failed() : check(!hostExists(p.hostOf("sub")));
     }},
    {"unlink", [](const Paths& p) { return removedFile(calls::unlink(p.file.c_str()), p); }},
    {"unlinkat",
     [](const Paths& p) { return removedFile(calls::unlinkat(AT_FDCWD, p.file.c_str(), 0), p); }},
    {"remove", [](const Paths& p) { return removedFile(calls::remove(p.file.c_str()), p); }},
    {"chdir",
     [](const Paths& p) {
         char before[PATH_MAX];
         // The working directory belongs to the whole process, so it is noted before the change
         // and restored below. If it stayed here, the next row's staging would remove the
         // directory the process is in.
         if (::getcwd(before, sizeof before) == nullptr)
             return failed();
         if (calls::chdir(p.dir.c_str()) != 0)
             return failed();
         // A relative path is then the host's, below the root.
         const int result = readsContent(::open("file.txt", O_RDONLY));
         // The outcome of the read is kept until the old directory is back; a failure to return
         // takes precedence over it.
         return ::chdir(before) == 0 ? result : failed();
     }},
    {"rename",
     [](const Paths& p) {
         return movedFile(calls::rename(p.file.c_str(), p.fresh.c_str()), p, false);
     }},
    {"renameat",
     [](const Paths& p) {
         return movedFile(calls::renameat(AT_FDCWD, p.file.c_str(), AT_FDCWD, p.fresh.c_str()), p,
                          false);
     }},
    {"renameat2",
     [](const Paths& p) {
         // Flags of 0 make this an ordinary rename, which replaces an existing target.
         return movedFile(calls::renameat2(AT_FDCWD, p.file.c_str(), AT_FDCWD, p.fresh.c_str(), 0),
                          p, false);
     }},
    {"link",
     [](const Paths& p) {
         return movedFile(calls::link(p.file.c_str(), p.fresh.c_str()), p, true);
     }},
    {"linkat",
     [](const Paths& p) {
         return movedFile(calls::linkat(AT_FDCWD, p.file.c_str(), AT_FDCWD, p.fresh.c_str(), 0), p,
                          true);
     }},
    // A link to a path of the volume reaches the same file through the host.
    {"symlink",
     [](const Paths& p) {
         return movedFile(calls::symlink(p.file.c_str(), p.fresh.c_str()), p, true);
     }},
    {"symlinkat",
     [](const Paths& p) {
         return movedFile(calls::symlinkat(p.file.c_str(), AT_FDCWD, p.fresh.c_str()), p, true);
     }},
    {"readlink",
     [](const Paths& p) {
         char text[64];
         return readsLink(calls::readlink(p.link.c_str(), text, sizeof text), text);
     }},
    {"readlinkat",
     [](const Paths& p) {
         char text[64];
         return readsLink(calls::readlinkat(AT_FDCWD, p.link.c_str(), text, sizeof text), text);
     }},
    {"__readlink_chk",
     [](const Paths& p) {
         char text[64];
         // The same size is passed as the requested length and as the buffer size, so the
         // fortified check passes.
         return readsLink(calls::readlink_chk(p.link.c_str(), text, sizeof text, sizeof text),
                          text);
     }},
    {"__readlinkat_chk",
     [](const Paths& p) {
         char text[64];
         return readsLink(
             calls::readlinkat_chk(AT_FDCWD, p.link.c_str(), text, sizeof text, sizeof text), text);
     }},
    // The answer is the host path, which the same calls take as it is.
    {"realpath",
     [](const Paths& p) {
         // realpath writes up to PATH_MAX bytes and is not told the size of the buffer, so a
         // smaller array could be overrun.
         char text[PATH_MAX];
         return resolved(calls::realpath(p.file.c_str(), text), p);
     }},
    {"__realpath_chk",
     [](const Paths& p) {
         char text[PATH_MAX];
         return resolved(calls::realpath_chk(p.file.c_str(), text, sizeof text), p);
     }},
    {"canonicalize_file_name",
     [](const Paths& p) {
         char* text = calls::canonicalize_file_name(p.file.c_str());
         // Compared before the text is freed, since this call returns memory that the caller owns.
         // On failure the pointer is null, which free accepts.
         const int result = resolved(text, p);
         std::free(text);
         return result;
     }},
    {"truncate",
     [](const Paths& p) {
         // Shorter than the 7 staged bytes, so a size of 3 shows that this file was really cut.
         return calls::truncate(p.file.c_str(), 3) != 0
                    ? failed()
                    : check(hostStat(p.hostOf("file.txt")).st_size == 3);
     }},
    {"truncate64",
     [](const Paths& p) {
         return calls::truncate64(p.file.c_str(), 3) != 0
                    ? failed()
                    : check(hostStat(p.hostOf("file.txt")).st_size == 3);
     }},
    {"chmod",
     [](const Paths& p) {
         return calls::chmod(p.file.c_str(), 0600) != 0
                    ? failed()
                    : check((hostStat(p.hostOf("file.txt")).st_mode & 0777) == 0600);
     }},
    {"fchmodat",
     [](const Paths& p) {
         return calls::fchmodat(AT_FDCWD, p.file.c_str(), 0600, 0) != 0
                    ? failed()
                    : check((hostStat(p.hostOf("file.txt")).st_mode & 0777) == 0600);
     }},
    {"chown",
     [](const Paths& p) { return zeroOr(calls::chown(p.file.c_str(), getuid(), getgid())); }},
    {"lchown",
     [](const Paths& p) { return zeroOr(calls::lchown(p.link.c_str(), getuid(), getgid())); }},
    {"fchownat",
     [](const Paths& p) {
         // Giving the file to the user and group that run the test needs no privileges on a file
         // they own, but it changes nothing, so success is judged by the result alone.
         return zeroOr(calls::fchownat(AT_FDCWD, p.file.c_str(), getuid(), getgid(), 0));
     }},
    {"utime", [](const Paths& p) { return touched(calls::utime(p.file.c_str(), nullptr), p); }},
    {"utimes", [](const Paths& p) { return touched(calls::utimes(p.file.c_str(), nullptr), p); }},
    {"lutimes", [](const Paths& p) { return touched(calls::lutimes(p.file.c_str(), nullptr), p); }},
    {"utimensat",
     [](const Paths& p) {
         return touched(calls::utimensat(AT_FDCWD, p.file.c_str(), nullptr, 0), p);
     }},
    {"futimesat",
     [](const Paths& p) {
         return touched(calls::futimesat(AT_FDCWD, p.file.c_str(), nullptr), p);
     }},
    {"mkfifo", [](const Paths& p) { return madeFifo(calls::mkfifo(p.fresh.c_str(), 0600), p); }},
    {"mkfifoat",
     [](const Paths& p) { return madeFifo(calls::mkfifoat(AT_FDCWD, p.fresh.c_str(), 0600), p); }},
    {"mknod",
     [](const Paths& p) { return madeFifo(calls::mknod(p.fresh.c_str(), S_IFIFO | 0600, 0), p); }},
    {"mknodat",
     [](const Paths& p) {
         // A FIFO is the node type used because an ordinary user may make one; the device number
         // has no meaning for it.
         return madeFifo(calls::mknodat(AT_FDCWD, p.fresh.c_str(), S_IFIFO | 0600, 0), p);
     }},
    {"mkstemp", [](const Paths& p) { return fromTemplate(p, "", calls::mkstemp); }},
    {"mkstemp64", [](const Paths& p) { return fromTemplate(p, "", calls::mkstemp64); }},
    {"mkostemp",
     [](const Paths& p) {
         // The lambda fixes the flags, so that fromTemplate can call the form as if it took the
         // template alone.
         return fromTemplate(p, "", [](char* t) { return calls::mkostemp(t, O_CLOEXEC); });
     }},
    {"mkostemp64",
     [](const Paths& p) {
         return fromTemplate(p, "", [](char* t) { return calls::mkostemp64(t, O_CLOEXEC); });
     }},
    {"mkstemps",
     [](const Paths& p) {
         // The 4 is the length of .tmp and must change with it: the call looks for the XXXXXX
         // directly before the last 4 characters and fails with EINVAL if it is not there.
         return fromTemplate(p, ".tmp", [](char* t) { return calls::mkstemps(t, 4); });
     }},
    {"mkstemps64",
     [](const Paths& p) {
         return fromTemplate(p, ".tmp", [](char* t) { return calls::mkstemps64(t, 4); });
     }},
    {"mkostemps",
     [](const Paths& p) {
         return fromTemplate(p, ".tmp", [](char* t) { return calls::mkostemps(t, 4, O_CLOEXEC); });
     }},
    {"mkostemps64",
     [](const Paths& p) {
         return fromTemplate(p, ".tmp",
                             [](char* t) { return calls::mkostemps64(t, 4, O_CLOEXEC); });
     }},
    {"mkdtemp",
     [](const Paths& p) {
         // mkdtemp returns its argument on success and null on failure. This is mapped to 0 and
         // -1, which madeFromTemplate reads as made without a descriptor and as failed.
         return fromTemplate(p, "", [](char* t) { return calls::mkdtemp(t) == t ? 0 : -1; });
     }},
    {"opendir",
     [](const Paths& p) {
         DIR* dir = calls::opendir(p.dir.c_str());
         if (dir == nullptr)
             return failed();
         // The order of directory entries is not defined, so the loop reads them all and remembers
         // whether the staged file was among them.
         bool found = false;
         while (const dirent* entry = ::readdir(dir))
             found |= std::strcmp(entry->d_name, "file.txt") == 0;
         ::closedir(dir);
         return check(found);
     }},
    {"scandir",
     [](const Paths& p) {
         // The true marks this as a narrow form, for which scanned accepts EOVERFLOW on a 32-bit
         // build. The scandir64 rows leave it out and must list the directory.
         return scanned(
             [&](void*** e) { return calls::scandir(p.dir.c_str(), e, nullptr, nullptr); }, true);
     }},
    {"scandir64",
     [](const Paths& p) {
         return scanned(
             [&](void*** e) { return calls::scandir64(p.dir.c_str(), e, nullptr, nullptr); });
     }},
    {"scandirat",
     [](const Paths& p) {
         return scanned(
             [&](void*** e) {
                 return calls::scandirat(AT_FDCWD, p.dir.c_str(), e, nullptr, nullptr);
             },
             true);
     }},
    {"scandirat64",
     [](const Paths& p) {
         return scanned([&](void*** e) {
             return calls::scandirat64(AT_FDCWD, p.dir.c_str(), e, nullptr, nullptr);
         });
     }},
    {"ftw",
     [](const Paths& p) { return walked([&] { return calls::ftw(p.dir.c_str(), visit, 4); }); }},
    {"ftw64",
     [](const Paths& p) { return walked([&] { return calls::ftw64(p.dir.c_str(), visit, 4); }); }},
    {"nftw",
     [](const Paths& p) {
         // The 4 limits how many directories the walk keeps open at once; the staged tree is only
         // two levels deep.
         return walked([&] { return calls::nftw(p.dir.c_str(), visitFtw, 4, FTW_PHYS); });
     }},
    {"nftw64",
     [](const Paths& p) {
         return walked([&] { return calls::nftw64(p.dir.c_str(), visitFtw, 4, FTW_PHYS); });
     }},
    {"glob",
     [](const Paths& p) {
         return globbed([&](glob_t* m) { return calls::glob(p.glob.c_str(), 0, nullptr, m); },
                        calls::globfree);
     }},
    {"glob64",
     [](const Paths& p) {
         return globbed([&](glob_t* m) { return calls::glob64(p.glob.c_str(), 0, nullptr, m); },
                        calls::globfree64);
     }},
#if __SIZEOF_POINTER__ == 4
    {"__stat64_time64",
     [](const Paths& p) {
         // These rows exist just in 32-bit builds, where the records with 64-bit times are larger
         // than the plain ones. Record has to have room for them as well.
         Record r;
         return zeroOr(calls::stat64_time64(p.file.c_str(), &r));
     }},
    {"__lstat64_time64",
     [](const Paths& p) {
         Record r;
         return zeroOr(calls::lstat64_time64(p.link.c_str(), &r));
     }},
    {"__fstatat64_time64",
     [](const Paths& p) {
         Record r;
         return zeroOr(calls::fstatat64_time64(AT_FDCWD, p.file.c_str(), &r, 0));
     }},
    {"__utime64",
     [](const Paths& p) { return touched(calls::utime64(p.file.c_str(), nullptr), p); }},
    {"__utimes64",
     [](const Paths& p) { return touched(calls::utimes64(p.file.c_str(), nullptr), p); }},
    {"__lutimes64",
     [](const Paths& p) { return touched(calls::lutimes64(p.file.c_str(), nullptr), p); }},
    {"__utimensat64",
     [](const Paths& p) {
         return touched(calls::utimensat64(AT_FDCWD, p.file.c_str(), nullptr, 0), p);
     }},
    {"__futimesat64",
     [](const Paths& p) {
         return touched(calls::futimesat64(AT_FDCWD, p.file.c_str(), nullptr), p);
     }},
    {"__ftw64_time64",
     [](const Paths& p) {
         return walked([&] { return calls::ftw64_time64(p.dir.c_str(), visit, 4); });
     }},
    {"__nftw64_time64",
     [](const Paths& p) {
         return walked([&] { return calls::nftw64_time64(p.dir.c_str(), visitFtw, 4, FTW_PHYS); });
     }},
    {"__glob64_time64",
     [](const Paths& p) {
         return globbed(
             [&](glob_t* m) { return calls::glob64_time64(p.glob.c_str(), 0, nullptr, m); },
             calls::globfree64_time64);
     }},
#endif
};

using vok_test::ScopedEnv;

// A failed ASSERT leaves this helper but not the test that called it, so the caller carries on and
// reports its own failures afterwards.
void writeHostFile(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr) << path;
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

// Returns a visible marker for a file that cannot be opened, so that a failed comparison tells a
// missing file from an empty one.
std::string readHostFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return "(missing)";
    std::string text;
    char buffer[256];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    std::fclose(file);
    return text;
}

// A fresh host directory that stands for the target's root, removed with
// everything in it afterwards.
class TargetRoot : public vok_test::TempDirTest {
protected:
    void SetUp() override {
        // The base class runs first, and root_ is read after it.
        TempDirTest::SetUp();
        m_root = root_;
    }

    // dir with file.txt, link and sub below <root>/c, made anew.
    void stageDir() {
        // The staged names on the host are in lower case; the target paths below differ from them
        // on purpose.
        const std::string c = m_root + "/c";
        const std::string dir = c + "/dir";
        std::error_code ignored;
        // On the first call there is nothing to remove, so the error is dropped. If old files did
        // survive, the checked mkdir of the same directory would fail and show it.
        std::filesystem::remove_all(dir, ignored);
        ::mkdir(c.c_str(), 0755);
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
        writeHostFile(dir + "/file.txt", kContent);
        // The link text is relative, so it leads to the file under any spelling of the directory,
        // and it is the exact text readsLink expects.
        ASSERT_EQ(::symlink("file.txt", (dir + "/link").c_str()), 0);
        // Access and modification time are set to 1000 seconds after the epoch, far in the past
        // for touched. This has to follow the writing of the file, which would set the time to now
        // again.
        const struct timespec old[2] = {{1000, 0}, {1000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/file.txt").c_str(), old, 0), 0);
    }

    // Target paths in other letter cases than the staged names; the new
    // name Fresh keeps its own.
    Paths targetPaths() const {
        // Values follow the order of the fields in Paths. The last one is the host directory in
        // its real spelling, because checks go there directly and must not depend on the mapping
        // under test.
        return Paths{"/C/Dir/FILE.txt", "/c/DIR",       "/c/dIr/SUB",     "/c/dir/LINK",
                     "/c/DIR/Fresh",    "/C/dir/*.txt", m_root + "/c/dir"};
    }

    Paths hostPaths() const {
        // The same files under the names they have on disk, so a failure here cannot come from
        // letter case.
        const std::string dir = m_root + "/c/dir";
        return Paths{dir + "/file.txt", dir, dir + "/sub", dir + "/link", dir + "/Fresh",
                     dir + "/*.txt",    dir};
    }

    // Each call's result (0, an error number or kWrongAnswer) on paths.
    void sweep(const Paths& paths, int expected) {
        for (const Call& call : kCalls) {
            // Rows remove, rename, cut or retime what they find, so each needs its own staging.
            // Without it a row would depend on the ones before it.
            stageDir();
            // Staging may leave errno set even when it succeeds, and failed would then report that
            // old error for the row.
            errno = 0;
            // EXPECT and not ASSERT, so that one failing call does not hide the results of the
            // remaining ones. The same answer is expected of each row in a sweep.
            EXPECT_EQ(call.run(paths), expected) << call.name << " on " << paths.file;
        }
    }

    std::string m_root;
};

class FileCalls : public TargetRoot {};

TEST_F(FileCalls, TargetPathsReachTheFilesBelowTheRootIgnoringCase) {
    ScopedEnv root("VOK_TARGET_ROOT", m_root.c_str());
    sweep(targetPaths(), 0);
}

TEST_F(FileCalls, HostPathsPassThroughUnchanged) {
    // The root is set here as well, so a path that already lies below it must not have the root
    // put in front of it a second time.
    ScopedEnv root("VOK_TARGET_ROOT", m_root.c_str());
    sweep(hostPaths(), 0);
}

// The host path of a target path would not fit: each call fails with
// ENAMETOOLONG instead of reaching the host's /c (which would say ENOENT).
TEST_F(FileCalls, APathTooLongToMapFailsTheCall) {
    std::string tooLong = m_root + "/";
    // Brings the root to PATH_MAX - 4 characters whatever the length of m_root. With a PATH_MAX of
    // 4096 that is 4092, and even the shortest target path, /c/DIR with 6 characters, makes 4098,
    // too long with or without the terminating null. The directory does not have to exist; staging
    // still uses m_root.
    tooLong.append(PATH_MAX - tooLong.size() - 4, 'r');
    ScopedEnv root("VOK_TARGET_ROOT", tooLong.c_str());
    sweep(targetPaths(), ENAMETOOLONG);
}

TEST_F(FileCalls, WithoutARootTargetPathsAreTheHosts) {
    // Without a root the target paths name the host's own /c. If the host had one, the rows could
    // find, make or remove real files there, and ENOENT would no longer be the certain answer.
    if (hostExists("/c"))
        GTEST_SKIP() << "this host has a directory /c";
    ScopedEnv root("VOK_TARGET_ROOT", nullptr);
    sweep(targetPaths(), ENOENT);
}

// The C++ library's streams and file system operations, which reach the
// files through the C library.
TEST_F(FileCalls, CxxLibraryOfTheProgramReachesTheRoot) {
    namespace fs = std::filesystem;
    ScopedEnv root("VOK_TARGET_ROOT", m_root.c_str());
    stageDir();
    std::ifstream in("/c/DIR/File.TXT");
    std::string line;
    // getline succeeds on a last line without a newline as long as it read some characters, as it
    // does here.
    EXPECT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, kContent);
    {
        // The inner scope closes the stream, which flushes it, before the file is read back below.
        std::ofstream out("/c/Dir/Written.txt");
        out << "text\n";
    }
    EXPECT_EQ(readHostFile(m_root + "/c/dir/Written.txt"), "text\n");

    EXPECT_TRUE(fs::is_regular_file("/c/DIR/FILE.TXT"));
    EXPECT_EQ(fs::file_size("/c/dir/file.txt"), kContentSize);
    // True only if the directory was newly made, so an existing one would fail the test.
    EXPECT_TRUE(fs::create_directory("/c/Dir/Made"));
    EXPECT_TRUE(S_ISDIR(hostStat(m_root + "/c/dir/Made").st_mode));
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator("/c/DIR"))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order. Sorting goes by character code, which puts the
    // names with capitals, Made and Written.txt, before the lower-case ones.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Made", "Written.txt", "file.txt", "link", "sub"}));
    fs::rename("/c/dir/FILE.TXT", "/c/dir/Renamed");
    EXPECT_EQ(readHostFile(m_root + "/c/dir/Renamed"), kContent);
    // The count includes the directory itself, so an empty sub gives 1. A path that was not found
    // would give 0 and no error.
    EXPECT_EQ(fs::remove_all("/c/DIR/SUB"), 1u);
    EXPECT_FALSE(hostExists(m_root + "/c/dir/sub"));
}

// --- A server module's files -------------------------------------------------

bool targetForm() {
    const char* form = std::getenv("VOK_TEST_FORM");
    // An unset variable, or any value other than target, selects the shared form. The null check
    // has to come before strcmp.
    return form != nullptr && std::strcmp(form, "target") == 0;
}

using CopyFunction = int32_t (*)(int32_t route, const char* from, const char* to);

// Indexed by the route number passed to the module; used in failure messages to tell the three
// routes apart.
const char* const kRoutes[] = {"the file calls", "the C library", "the C++ library"};

// The first line is the number the configuration entry is expected to return. The whole text is 15
// bytes long, the count a successful copy reports.
const char kStaged[] = "42\nsecond line\n";

// Far more ".." than the root is deep: as a host path below the root it
// would reach the host's /etc/passwd.
std::string climbing() {
    std::string path = "/c/tarva/";
    for (int i = 0; i < 32; ++i)
        path += "../";
    return path + "etc/passwd";
}
// Kept as a string object because the copy cases hold just a pointer to its characters, which must
// stay valid while they run.
const std::string kClimbing = climbing();

class ModuleFiles : public TargetRoot {
protected:
    void SetUp() override {
        TargetRoot::SetUp();
        const char* fixture = targetForm() ? VOLUME_TARGET_FIXTURE : VOLUME_FIXTURE;
        ASSERT_NE(fixture[0], '\0') << "no target form in this build";
        const std::string system = m_root + "/c/tarva/system";
        // The list names parents before children, since mkdir makes one level at a time.
        for (const std::string& dir :
             {m_root + "/c", m_root + "/c/tarva", system, m_root + "/c/tarva/data"})
            ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0) << dir;
        // Puts the built module below the root under the name it is loaded by, without copying it.
        ASSERT_EQ(::symlink(fixture, (system + "/datafiles.out").c_str()), 0);
        writeHostFile(system + "/datafiles.cfg", kStaged);
        writeHostFile(m_root + "/c/tarva/data/existing.txt", "old\n");
        // Must come before the load, because the module itself is named by a target path.
        m_env.set(m_root.c_str());
        m_handle = VxLoadLibraryFromPath("/c/tarva/system/datafiles.out", 0);
        ASSERT_NE(m_handle, 0) << vxLoaderLastError();
        // Checks that the form asked for was loaded: the target form has no dlopen handle, the
        // shared form has one. Otherwise a run meant for one form could pass on the other
        // unnoticed.
        ASSERT_EQ(targetForm(), vxLoaderDlHandle(m_handle) == nullptr)
            << "the module is not in the form asked for";
        char* copy = nullptr;
        // The module's functions are found by name in the system symbol table, so this works only
        // after the load. The cast is needed because the lookup takes a non-const name.
        ASSERT_EQ(symFindByName(sysSymTbl, const_cast<char*>("dataFilesCopy"), &copy, nullptr), OK);
        m_copy = reinterpret_cast<CopyFunction>(copy);
        char* entry = nullptr;
        ASSERT_EQ(symFindByName(sysSymTbl, const_cast<char*>("vokGetConfiguration2_vokin"), &entry,
                                nullptr),
                  OK);
        m_entry = reinterpret_cast<VokServerEntry>(entry);
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped at a failed assertion, possibly before the module
        // was loaded; the handle is then still 0 and there is nothing to free.
        if (m_handle != 0) {
            EXPECT_EQ(VxFreeLibrary(m_handle, 0), OK);
        }
        // The variable is cleared before the base class takes the directory down, so the mapping
        // no longer points to a root that is going away.
        m_env.set(nullptr);
        TargetRoot::TearDown();
    }

    // Takes the path below the root without a leading slash, for example c/tarva/data/Copy.txt.
    std::string host(const char* below) const { return m_root + "/" + below; }

    // Starts out unset, since the root's path is known only once SetUp has run.
    ScopedEnv m_env{"VOK_TARGET_ROOT", nullptr};
    int m_handle = 0;
    // Points into the loaded module, as m_entry does, so neither may be called after
    // VxFreeLibrary.
    CopyFunction m_copy = nullptr;
    VokServerEntry m_entry = nullptr;
};

struct CopyCase {
    const char* from;
    const char* to;
    // Null in the failing cases, so it must not be used before error has been checked.
    const char* written; // the host file below the root that holds the copy
    // Written as a positive error number, while the module returns it negated: ENOENT here means a
    // result of -ENOENT.
    int error;           // 0, or the error the copy fails with
};

TEST_F(ModuleFiles, EachRouteReadsAndWritesBelowTheRootIgnoringCase) {
    const CopyCase cases[] = {
        // Directories found ignoring case; the new file keeps its spelling.
        {"/C/TARVA/SYSTEM/DataFiles.Cfg", "/c/Tarva/DATA/Copy.txt", "c/tarva/data/Copy.txt", 0},
        // An existing file in another spelling is that file.
        {"/c/tarva/system/datafiles.cfg", "/c/tarva/data/EXISTING.TXT", "c/tarva/data/existing.txt",
         0},
        // ".." stays below the root: this is <root>/etc/passwd, not the host's.
        {kClimbing.c_str(), "/c/tarva/data/passwd", nullptr, ENOENT},
        {"/c/tarva/system/missing.cfg", "/c/tarva/data/missing", nullptr, ENOENT},
    };
    for (int route = 0; route < 3; ++route) {
        for (const CopyCase& c : cases) {
            const int32_t result = m_copy(route, c.from, c.to);
            if (c.error != 0) {
                EXPECT_EQ(result, -c.error) << kRoutes[route] << ": " << c.from;
                // Has to skip the checks below, because a failing case has no written path to
                // build a host name from.
                continue;
            }
            EXPECT_EQ(result, static_cast<int32_t>(sizeof kStaged - 1))
                << kRoutes[route] << ": " << c.from << " -> " << c.to;
            EXPECT_EQ(readHostFile(host(c.written)), kStaged) << kRoutes[route] << ": " << c.to;
            // Removes the copy so that the next route has to make its own and cannot pass on the
            // file left by this one.
            ASSERT_EQ(::unlink(host(c.written).c_str()), 0);
        }
        // The host may tell letter cases apart, so a route that ignored the existing directory
        // could have made a second one beside it. The next check does the same for the file.
        EXPECT_FALSE(hostExists(host("c/tarva/DATA"))) << kRoutes[route];
        EXPECT_FALSE(hostExists(host("c/tarva/data/EXISTING.TXT"))) << kRoutes[route];
        // The second case wrote over this file and the loop then removed it. The next route needs
        // it again, or it would test the making of a new file instead of the finding of an
        // existing one.
        writeHostFile(host("c/tarva/data/existing.txt"), "old\n");
    }
}

TEST_F(ModuleFiles, ConfigurationEntryReadsTheStagedFileByEachRoute) {
    for (int route = 0; route < 3; ++route) {
        StorageRequest request = {};
        // The request carries its own size, and the mask names the argument that is filled in,
        // here the route in arg1.
        request.size = sizeof request;
        request.mask = VOK_MASK_ARG1;
        request.arg1 = route;
        // Starts as null, so a non-null value after the call shows that the entry stored something
        // in it.
        void* slot = nullptr;
        // The 42 comes from the first line of the staged datafiles.cfg, so the right answer needs
        // the file to have been read through this route.
        EXPECT_EQ(m_entry(&request, &slot), 42) << kRoutes[route];
        EXPECT_NE(slot, nullptr) << kRoutes[route];
    }
}

} // namespace
