//===- vxFileCalls.h - The target's file calls (host emulation) -*- C++ -*-===//
//
// The file and directory calls whose target form differs from a Linux
// host's, for builds that compile the library's target branches on a host
// (VOK_EMULATED_TARGET). They live in namespace vxfiles; the library's
// osdep/FileCalls.h brings them into its own namespace, so that the same
// unqualified calls reach the target's functions on the target and these
// on a host. What differs from the host:
//
//  - mkdir takes the path alone.
//  - ioctl(fd, 21, 0) is the FIOSYNC request: the file's buffered data goes
//    to the medium (fsync). Any other request fails with EINVAL.
//  - rename refuses an existing destination (EEXIST). Renaming a file onto
//    a name that only differs in letter case (the same file on this volume)
//    changes its spelling.
//  - File positions and sizes are signed 32-bit values: lseek fails with
//    EOVERFLOW, without moving, when the new position does not fit.
//  - A target path (/c/...) names its file below the target root, as for the
//    loader and every file call of the process (vxVolumePath.h).
//  - The volume ignores the case of the letters a-z: a path component that
//    does not exist as spelled names the entry of its directory that matches
//    it ignoring case, if there is one. A created entry keeps its spelling.
//    A host path, too, is matched so. A path whose host path does not fit
//    fails with ENAMETOOLONG.
//    Like the target's disk volumes it has no unique file serial numbers:
//    stat reports st_ino 0 for every file.
//
// Descriptors are the host's, so read, write, close and getcwd are the
// host's calls, passed through: every file call the library makes then goes
// through this layer, where a test can make it fail (vxHostFiles.h).
//===----------------------------------------------------------------------===//
#ifndef VX_HOST_FILECALLS_H
#define VX_HOST_FILECALLS_H

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

namespace vxfiles {

/// A file position or size on the target.
using off32 = std::int32_t;

int open(const char* path, int flags, int mode);
int stat(const char* path, struct ::stat* info);
int mkdir(const char* path);
int rmdir(const char* path);
int unlink(const char* path);
int rename(const char* from, const char* to);
int chdir(const char* path);
int ioctl(int fd, int request, int arg);
off32 lseek(int fd, off32 offset, int origin);
int ftruncate(int fd, off32 length);
int read(int fd, void* buffer, std::size_t count);
int write(int fd, const void* buffer, std::size_t count);
int close(int fd);
char* getcwd(char* buffer, std::size_t size);

} // namespace vxfiles

#endif // VX_HOST_FILECALLS_H
