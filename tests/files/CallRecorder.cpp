//===- tests/files/CallRecorder.cpp - Wrappers behind --wrap --------------===//
//
// Every file call of the program passes through these wrappers (see
// vok_wrap_file_calls in CMakeLists.txt). Each asks the fault seam first,
// then makes the call, and notes read, write and ftruncate while a
// CallRecording lives. A 32-bit host with 64-bit file offsets calls the
// 64-bit names of open, lseek, ftruncate and stat (VOK_WRAP_FILE64).
//===----------------------------------------------------------------------===//
#include "CallRecorder.h"
#include "FileFaults.h"

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef VOK_WRAP_FILE64
#define VOK_FILE_NAME(name) name##64
using vok_off_t = off64_t;
using vok_stat_t = struct stat64;
#else
#define VOK_FILE_NAME(name) name
using vok_off_t = off_t;
using vok_stat_t = struct stat;
#endif
// The name goes through VOK_CAT and then VOK_CAT2 because ## pastes its operands unexpanded. The
// extra step lets VOK_FILE_NAME(open) become open64 first, giving __real_open64 with
// VOK_WRAP_FILE64 and __real_open without it. Pasting directly would glue on the text
// VOK_FILE_NAME instead.
#define VOK_REAL(name) VOK_CAT(__real_, VOK_FILE_NAME(name))
#define VOK_WRAP(name) VOK_CAT(__wrap_, VOK_FILE_NAME(name))
#define VOK_CAT(a, b) VOK_CAT2(a, b)
#define VOK_CAT2(a, b) a##b

extern "C" {
// The linker's --wrap binds each __real_ name to the original function. The wrappers must call
// these names: a plain read() here would be sent back to __wrap_read and recurse.
ssize_t __real_read(int fd, void* buffer, size_t count);
ssize_t __real_write(int fd, const void* buffer, size_t count);
int __real_close(int fd);
int __real_fsync(int fd);
int __real_mkdir(const char* path, mode_t mode);
int __real_rmdir(const char* path);
int __real_unlink(const char* path);
int __real_rename(const char* from, const char* to);
int __real_chdir(const char* path);
char* __real_getcwd(char* buffer, size_t size);
int VOK_REAL(open)(const char* path, int flags, ...);
vok_off_t VOK_REAL(lseek)(int fd, vok_off_t offset, int origin);
int VOK_REAL(ftruncate)(int fd, vok_off_t length);
int VOK_REAL(stat)(const char* path, vok_stat_t* info);
}

namespace {

using vok_test::CallKind;
namespace seam = vok_test::seam;

// A fixed table: the wrappers must not allocate.
const std::size_t kCapacity = 256;
vok_test::FileCall g_Calls[kCapacity];
std::size_t g_Count = 0;
bool g_Recording = false;

// Called after the real call, so that the result is known. It leaves errno as that call set it.
// Once 256 calls are held, later ones are dropped and the first 256 stay.
void note(vok_test::FileCall::Kind kind, long requested, long result, long offset) {
    if (g_Recording && g_Count < kCapacity) {
        g_Calls[g_Count++] = {kind, requested, result, offset};
    }
}

/// errno set to the seam's error, true when the call is to fail.
bool fails(CallKind call) {
    // Each call to decide() counts one file call, so a wrapper asks exactly once. The count of 0
    // means that a short-transfer fault planned for such a kind is never applied.
    const seam::Decision d = seam::decide(call, 0);
    if (d.error != 0) {
        errno = d.error;
        return true;
    }
    return false;
}

} // namespace

extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t count) {
    const seam::Decision d = seam::decide(CallKind::Read, count);
    if (d.error != 0) {
        errno = d.error;
        return -1;
    }
    // The real call gets the seam's count, while the note keeps the caller's. With a Half fault, a
    // read of 4096 asks the system for 2048 and is noted as requested 4096 with the result the
    // system gave. A call failed by the seam has already returned and is not noted.
    const ssize_t result = __real_read(fd, buffer, d.count);
    note(vok_test::FileCall::Read, static_cast<long>(count), static_cast<long>(result), -1);
    return result;
}

extern "C" ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
    const seam::Decision d = seam::decide(CallKind::Write, count);
    if (d.error != 0) {
        errno = d.error;
        return -1;
    }
    // Taken before the write, which moves the position. The real lseek is used so that this extra
    // call is neither counted by the seam nor hit by a fault planned for Lseek.
    const long offset = g_Recording ? static_cast<long>(VOK_REAL(lseek)(fd, 0, SEEK_CUR)) : -1;
    const ssize_t result = __real_write(fd, buffer, d.count);
    note(vok_test::FileCall::Write, static_cast<long>(count), static_cast<long>(result), offset);
    return result;
}

extern "C" int VOK_WRAP(ftruncate)(int fd, vok_off_t length) {
    if (fails(CallKind::Ftruncate)) {
        return -1;
    }
    const int result = VOK_REAL(ftruncate)(fd, length);
    note(vok_test::FileCall::Truncate, static_cast<long>(length), result, -1);
    return result;
}

extern "C" int VOK_WRAP(open)(const char* path, int flags, ...) {
    mode_t mode = 0;
    // The caller passes a mode only along with O_CREAT, and reading an argument that was not
    // passed is undefined. It is read as int because a mode_t narrower than int is promoted when
    // passed through the ellipsis.
    if ((flags & O_CREAT) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (fails(CallKind::Open)) {
        return -1;
    }
    return VOK_REAL(open)(path, flags, mode);
}

extern "C" vok_off_t VOK_WRAP(lseek)(int fd, vok_off_t offset, int origin) {
    return fails(CallKind::Lseek) ? -1 : VOK_REAL(lseek)(fd, offset, origin);
}

extern "C" int VOK_WRAP(stat)(const char* path, vok_stat_t* info) {
    return fails(CallKind::Stat) ? -1 : VOK_REAL(stat)(path, info);
}

// A failing close has released the descriptor all the same, as on Linux.
extern "C" int __wrap_close(int fd) {
    // fails() does not fit here, since the real close has to run even when a fault is planned. The
    // seam's errno is set after it, so that the real close cannot overwrite it.
    const seam::Decision d = seam::decide(CallKind::Close, 0);
    const int result = __real_close(fd);
    if (d.error != 0) {
        errno = d.error;
        return -1;
    }
    return result;
}

extern "C" int __wrap_fsync(int fd) {
    return fails(CallKind::Sync) ? -1 : __real_fsync(fd);
}

extern "C" int __wrap_mkdir(const char* path, mode_t mode) {
    return fails(CallKind::Mkdir) ? -1 : __real_mkdir(path, mode);
}

extern "C" int __wrap_rmdir(const char* path) {
    return fails(CallKind::Rmdir) ? -1 : __real_rmdir(path);
}

extern "C" int __wrap_unlink(const char* path) {
    return fails(CallKind::Unlink) ? -1 : __real_unlink(path);
}

extern "C" int __wrap_rename(const char* from, const char* to) {
    return fails(CallKind::Rename) ? -1 : __real_rename(from, to);
}

extern "C" int __wrap_chdir(const char* path) {
    return fails(CallKind::Chdir) ? -1 : __real_chdir(path);
}

extern "C" char* __wrap_getcwd(char* buffer, size_t size) {
    return fails(CallKind::Getcwd) ? nullptr : __real_getcwd(buffer, size);
}

namespace vok_test {

CallRecording::CallRecording() {
    // Starts from an empty table. There is one table and one flag for the whole program, so a
    // second recording made while another lives discards the first one's notes, and the end of
    // either stops both.
    g_Count = 0;
    g_Recording = true;
}

CallRecording::~CallRecording() {
    g_Recording = false;
}

// Returns a copy, which stays valid when a later recording reuses the table. The vector allocates
// here, outside the wrappers.
std::vector<FileCall> CallRecording::calls() const {
    return std::vector<FileCall>(g_Calls, g_Calls + g_Count);
}

} // namespace vok_test
