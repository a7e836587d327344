//===- vxFileCalls.cpp - The target's file calls over the host's ----------===//
#include "vxFileCalls.h"
#include "vxHostFiles.h"

#include <vxVolumePath.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace vxfiles {

namespace {

/// The request that writes a file's buffered data to the medium.
const int kSyncRequest = 21;

/// The host path of a path on the volume. With keepLast, the last component
/// keeps the caller's spelling.
std::string hostPath(const char* path, bool keepLast = false) {
    if (!keepLast && vxvolume::present(path))
        return path;
    return vxvolume::matchIgnoringCase(std::string(), path, keepLast);
}

CallHook g_Hook = nullptr;

/// Asks the test hook about a call: 0 to go ahead, else errno is set to the
/// error it names and the call is to fail.
int hooked(Call call, std::size_t* count = nullptr) {
    if (g_Hook == nullptr)
        return 0;
    std::size_t none = 0;
    const int error = g_Hook(call, count != nullptr ? count : &none);
    if (error != 0)
        errno = error;
    return error;
}

} // namespace

void setCallHook(CallHook hook) {
    g_Hook = hook;
}

int open(const char* path, int flags, int mode) {
    if (hooked(Call::Open) != 0)
        return -1;
    return ::open(hostPath(path).c_str(), flags, mode);
}

int stat(const char* path, struct ::stat* info) {
    if (hooked(Call::Stat) != 0)
        return -1;
    const int result = ::stat(hostPath(path).c_str(), info);
    if (result == 0)
        info->st_ino = 0; // no unique serial numbers on this volume
    return result;
}

int mkdir(const char* path) {
    if (hooked(Call::Mkdir) != 0)
        return -1;
    return ::mkdir(hostPath(path).c_str(), 0777);
}

int rmdir(const char* path) {
    if (hooked(Call::Rmdir) != 0)
        return -1;
    return ::rmdir(hostPath(path).c_str());
}

int unlink(const char* path) {
    if (hooked(Call::Unlink) != 0)
        return -1;
    return ::unlink(hostPath(path).c_str());
}

int rename(const char* from, const char* to) {
    if (hooked(Call::Rename) != 0)
        return -1;
    const std::string source = hostPath(from);
    const std::string destination = hostPath(to);
    struct ::stat s;
    struct ::stat d;
    if (::lstat(destination.c_str(), &d) == 0) {
        if (::lstat(source.c_str(), &s) == 0 && s.st_dev == d.st_dev && s.st_ino == d.st_ino) {
            // The same file under another spelling: only the spelling changes.
            return ::rename(source.c_str(), hostPath(to, true).c_str());
        }
        errno = EEXIST;
        return -1;
    }
    return ::rename(source.c_str(), destination.c_str());
}

int chdir(const char* path) {
    if (hooked(Call::Chdir) != 0)
        return -1;
    return ::chdir(hostPath(path).c_str());
}

int ioctl(int fd, int request, int arg) {
    if (hooked(Call::Ioctl) != 0)
        return -1;
    (void)arg;
    if (request != kSyncRequest) {
        errno = EINVAL;
        return -1;
    }
    return ::fsync(fd);
}

off32 lseek(int fd, off32 offset, int origin) {
    if (hooked(Call::Lseek) != 0)
        return -1;
    const off_t before = ::lseek(fd, 0, SEEK_CUR);
    if (before < 0)
        return -1;
    const off_t after = ::lseek(fd, offset, origin);
    if (after < 0)
        return -1;
    if (after > INT32_MAX) {
        ::lseek(fd, before, SEEK_SET);
        errno = EOVERFLOW;
        return -1;
    }
    return static_cast<off32>(after);
}

int ftruncate(int fd, off32 length) {
    if (hooked(Call::Ftruncate) != 0)
        return -1;
    return ::ftruncate(fd, length);
}

int read(int fd, void* buffer, std::size_t count) {
    if (hooked(Call::Read, &count) != 0)
        return -1;
    return static_cast<int>(::read(fd, buffer, count));
}

int write(int fd, const void* buffer, std::size_t count) {
    if (hooked(Call::Write, &count) != 0)
        return -1;
    return static_cast<int>(::write(fd, buffer, count));
}

int close(int fd) {
    const int error = hooked(Call::Close);
    const int result = ::close(fd);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return result;
}

char* getcwd(char* buffer, std::size_t size) {
    if (hooked(Call::Getcwd) != 0)
        return nullptr;
    return ::getcwd(buffer, size);
}

} // namespace vxfiles
