//===- osdep/FileCalls.h - The file calls of the OS layer -------*- C++ -*-===//
//
// Included by the sources that call the file system (osdep/path,
// osdep/BinaryFile). They make every file call through namespace sys
// (sys::open, sys::read, ...), which names the host's and the target's own
// functions; in a host build of the emulated target it names platform/files
// instead, so the target branches run unchanged there. The qualified name
// also keeps a member of the same name (BinaryFile::read) from hiding a call.
// The target form of the module, compiled with a Linux toolchain's headers,
// declares the target's own forms of the calls that differ under their C
// names, so that its object needs exactly the symbols the target's kernel
// exports.
//===----------------------------------------------------------------------===//
#ifndef KA_TOV_OSDEP_FILECALLS_H
#define KA_TOV_OSDEP_FILECALLS_H

#include "osdep/TargetBranches.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__vxworks)
#include <sys/ioctl.h>
#elif defined(KA_TOV_TARGET_FORM)
#include <cstdint>
#elif KA_TOV_TARGET_BRANCHES
#include <vxFileCalls.h>
#endif

namespace ka {
namespace tov {
namespace osdep {
namespace sys {
#if defined(KA_TOV_TARGET_FORM)
// The toolchain's own headers declare some of these with other parameters,
// so they are given here under the same assembler names instead of being
// redeclared in the global namespace.
int open(const char* path, int flags, int mode) __asm__("open");
int stat(const char* path, struct ::stat* info) __asm__("stat");
int mkdir(const char* path) __asm__("mkdir");
int rmdir(const char* path) __asm__("rmdir");
int unlink(const char* path) __asm__("unlink");
int rename(const char* from, const char* to) __asm__("rename");
int chdir(const char* path) __asm__("chdir");
int ioctl(int fd, int request, int arg) __asm__("ioctl");
std::int32_t lseek(int fd, std::int32_t offset, int origin) __asm__("lseek");
int ftruncate(int fd, std::int32_t length) __asm__("ftruncate");
using ::close;
using ::getcwd;
using ::read;
using ::write;
#elif defined(__vxworks) || !KA_TOV_TARGET_BRANCHES
using ::chdir;
using ::close;
using ::ftruncate;
using ::getcwd;
using ::lseek;
using ::mkdir;
using ::open;
using ::read;
using ::rename;
using ::rmdir;
using ::stat;
using ::unlink;
using ::write;
#if defined(__vxworks)
using ::ioctl;
#else
using ::fsync;
#endif
#else
using vxfiles::chdir;
using vxfiles::close;
using vxfiles::ftruncate;
using vxfiles::getcwd;
using vxfiles::ioctl;
using vxfiles::lseek;
using vxfiles::mkdir;
using vxfiles::open;
using vxfiles::read;
using vxfiles::rename;
using vxfiles::rmdir;
using vxfiles::stat;
using vxfiles::unlink;
using vxfiles::write;
#endif
} // namespace sys
} // namespace osdep
} // namespace tov
} // namespace ka

#endif // KA_TOV_OSDEP_FILECALLS_H
