//===- vxFileCalls.cpp - The target's file calls over the host's ----------===//
#include "vxFileCalls.h"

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

} // namespace

int open(const char* path, int flags, int mode) {
    return ::open(hostPath(path).c_str(), flags, mode);
}

int stat(const char* path, struct ::stat* info) {
    const int result = ::stat(hostPath(path).c_str(), info);
    if (result == 0)
        info->st_ino = 0; // no unique serial numbers on this volume
    return result;
}

int mkdir(const char* path) {
    return ::mkdir(hostPath(path).c_str(), 0777);
}

int rmdir(const char* path) {
    return ::rmdir(hostPath(path).c_str());
}

int unlink(const char* path) {
    return ::unlink(hostPath(path).c_str());
}

int rename(const char* from, const char* to) {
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
    return ::chdir(hostPath(path).c_str());
}

int ioctl(int fd, int request, int arg) {
    (void)arg;
    if (request != kSyncRequest) {
        errno = EINVAL;
        return -1;
    }
    return ::fsync(fd);
}

off32 lseek(int fd, off32 offset, int origin) {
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
    return ::ftruncate(fd, length);
}

} // namespace vxfiles
